#pragma once
// Reads a multipart/form-data body as it arrives, with the HTTP library's streaming form
// parser (a buffer of a few KiB per request), and hands its parts to an UploadReceiver.

#include <cstddef>
#include <cstdint>
#include <string>

struct MHD_Connection;
struct MHD_PostProcessor;

namespace zalvo::server {

class UploadReceiver;

class MultipartParser {
  public:
    MultipartParser(MHD_Connection* connection, UploadReceiver& receiver);
    ~MultipartParser();
    MultipartParser(const MultipartParser&) = delete;
    MultipartParser& operator=(const MultipartParser&) = delete;

    // False once the upload is refused (the receiver says why); what comes after that is
    // counted and dropped, so the refusal is answered when the body has ended.
    bool feed(const char* data, size_t size);
    // True once more came than the upload may bring.
    bool overLimit() const;
    // The end of the body.
    bool finish();

    struct Part;

  private:
    void flushField();
    UploadReceiver& receiver_;
    MHD_PostProcessor* processor_ = nullptr;
    bool inFile_ = false;
    std::string partKey_;
    std::string partFile_;
    uint64_t partBytes_ = 0;
    std::string fieldName_;
    std::string fieldValue_;
    friend struct Part;
};

}  // namespace zalvo::server
