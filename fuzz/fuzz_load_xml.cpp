// libFuzzer target: loadXML on any bytes, then the round-trip check.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string failure = brisel_testing::checkRoundTrip(input);
    if (!failure.empty()) {
        std::fprintf(stderr, "round trip: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
