// One Tarrow archive run on the log folder named on the command line, as the check timer
// starts it: the three logs are copied into LOGFOLDER/Logs/<today>/. The host is a recording
// services object; exit status 1 when the run logged anything but its first line.
//   tarrow_run LOGFOLDER

#include <cstdio>
#include <memory>

#include "host/testing/test_host.h"
#include "mod_main.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarrow_run LOGFOLDER\n");
        return 2;
    }
    auto host = std::make_shared<zalvo::testing::TestHost>();
    host->logFolder = argv[1];
    tarrow::modMain module;
    module.host.attach(host);
    module.LogTime = false;
    module.RunCycle();
    int status = 0;
    for (const auto& line : host->log) {
        if (line.text != "Cycling log files") {
            std::fprintf(stderr, "%s\n", line.text.c_str());
            status = 1;
        }
    }
    return status;
}
