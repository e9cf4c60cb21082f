#include "core/upload_parser.h"

#include <microhttpd.h>

#include "core/upload.h"

namespace zalvo::server {

// Small form fields (the "replace" box) are kept up to this size; longer ones are cut.
constexpr size_t kFieldLimit = 1024;

struct MultipartParser::Part {
    static MHD_Result iterate(void* self, MHD_ValueKind, const char* key, const char* filename,
                              const char*, const char*, const char* data, uint64_t offset,
                              size_t size) {
        auto& p = *static_cast<MultipartParser*>(self);
        std::string name = key ? key : "";
        if (filename) {
            bool samePart = p.inFile_ && p.partKey_ == name && p.partFile_ == filename &&
                            (offset != 0 || p.partBytes_ == 0);
            if (!samePart) {
                p.flushField();
                if (!p.receiver_.beginFile(filename)) {
                    return MHD_NO;
                }
                p.inFile_ = true;
                p.partKey_ = name;
                p.partFile_ = filename;
                p.partBytes_ = 0;
            }
            p.partBytes_ += size;
            return size == 0 || p.receiver_.fileData(data, size) ? MHD_YES : MHD_NO;
        }
        if (p.inFile_) {
            if (!p.receiver_.endFile()) {
                return MHD_NO;
            }
            p.inFile_ = false;
        }
        if (offset == 0 && name != p.fieldName_) {
            p.flushField();
            p.fieldName_ = name;
        }
        if (p.fieldValue_.size() < kFieldLimit) {
            p.fieldValue_.append(data, std::min(size, kFieldLimit - p.fieldValue_.size()));
        }
        return MHD_YES;
    }
};

void MultipartParser::flushField() {
    if (!fieldName_.empty()) {
        receiver_.field(fieldName_, fieldValue_);
    }
    fieldName_.clear();
    fieldValue_.clear();
}

MultipartParser::MultipartParser(MHD_Connection* connection, UploadReceiver& receiver)
    : receiver_(receiver) {
    processor_ = MHD_create_post_processor(connection, 16 * 1024, &Part::iterate, this);
    if (!processor_) {
        receiver_.refuse(415, "The upload's form data cannot be read.");
    }
}

MultipartParser::~MultipartParser() {
    if (processor_) {
        MHD_destroy_post_processor(processor_);
    }
}

bool MultipartParser::feed(const char* data, size_t size) {
    // Once refused, the rest is only counted and dropped.
    if (!receiver_.countBody(size) || !processor_ || receiver_.status() != 0) {
        return false;
    }
    if (MHD_post_process(processor_, data, size) != MHD_YES) {
        if (receiver_.status() == 0) {
            receiver_.refuse(400, "The upload's form data is malformed.");
        }
        return false;
    }
    return receiver_.status() == 0;
}

bool MultipartParser::overLimit() const {
    return receiver_.overLimit();
}

bool MultipartParser::finish() {
    if (!processor_) {
        return false;
    }
    MHD_Result last = MHD_destroy_post_processor(processor_);
    processor_ = nullptr;
    if (last != MHD_YES && receiver_.status() == 0) {
        receiver_.refuse(400, "The upload's form data ends before its last part.");
    }
    flushField();
    if (inFile_) {
        receiver_.endFile();
        inFile_ = false;
    }
    return receiver_.status() == 0;
}

}  // namespace zalvo::server
