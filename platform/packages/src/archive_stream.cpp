#include <algorithm>

#include "archive.h"

namespace platform::packages {

// A file read in pieces. Its entry stays open between reads, so that reading on from where
// the last read ended costs nothing extra; every use of the entry holds the archive's lock,
// one piece at a time, so streams of one package take turns.
class Archive::Stream final : public EntryStream {
  public:
    Stream(std::shared_ptr<const Archive> archive, int32_t index, const char* source)
        : archive_(std::move(archive)), index_(index), file_(archive_->files_[index - 1]) {
        // What can be known from the directory is checked now; the entry itself is opened
        // by the first read, on the thread that sends it.
        archive_->checkReadable(file_, source);
    }
    ~Stream() override {
        std::lock_guard lock(archive_->readMutex_);
        if (handle_) {
            zip_fclose(handle_);
        }
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    uint64_t size() const override { return static_cast<uint64_t>(file_.size); }

    const std::string& identity() const override { return file_.identity; }

    size_t readAt(uint64_t offset, uint8_t* buffer, size_t length) override {
        constexpr const char* kSource = "ReadFileStream";
        if (offset >= size() || length == 0) {
            throw Error(err::InvalidCall, kSource,
                        std::string(describeError(err::InvalidCall)) + ": " +
                            where(archive_->path(), file_.name) + ": no bytes at " +
                            std::to_string(offset));
        }
        length = static_cast<size_t>(std::min<uint64_t>(length, size() - offset));
        // A small file comes from the bytes the archive keeps, without the shared handle.
        if (!kept_ && !notKept_) {
            kept_ = archive_->kept(index_);
            notKept_ = !kept_;
        }
        if (kept_) {
            std::copy_n(kept_->data() + offset, length, buffer);
            return length;
        }
        {
            // A stored file seeks; a compressed one starts again for an offset behind the
            // last read, and reads on up to one ahead of it.
            std::lock_guard lock(archive_->readMutex_);
            auto seek = [&] {
                return file_.method == ZIP_CM_STORE &&
                       zip_fseek(handle_, static_cast<zip_int64_t>(offset), SEEK_SET) == 0;
            };
            if (handle_ && offset != position_ && seek()) {
                position_ = offset;
            } else if (!handle_ || offset < position_) {
                if (handle_) {
                    zip_fclose(handle_);
                }
                handle_ = nullptr;
                position_ = 0;
                handle_ = archive_->openEntry(file_, kSource);
                if (offset > 0 && seek()) {
                    position_ = offset;
                }
            }
        }
        // Read up to the offset one piece at a time, so that other streams of the package
        // get their turns meanwhile.
        while (offset > position_) {
            uint8_t skipped[16 * 1024];
            auto want = static_cast<size_t>(std::min<uint64_t>(sizeof skipped, offset - position_));
            pull(skipped, want, kSource);
        }
        return pull(buffer, length, kSource);
    }

  private:
    // Reads up to `length` bytes at position_; at the end of the data, checks that it ends
    // there and that its checksum holds.
    size_t pull(uint8_t* buffer, size_t length, const char* source) {
        std::lock_guard lock(archive_->readMutex_);
        if (!handle_) {
            handle_ = archive_->openEntry(file_, source);
            position_ = 0;
        }
        zip_int64_t n = zip_fread(handle_, buffer, length);
        if (n < 0) {
            throw zipError(source, archive_->path(), file_.name, zip_file_get_error(handle_));
        }
        if (n == 0) {
            throw formatError(source, archive_->path(), file_.name,
                              "the data is shorter than its size");
        }
        position_ += static_cast<uint64_t>(n);
        if (position_ == size()) {
            uint8_t extra = 0;
            zip_int64_t more = zip_fread(handle_, &extra, 1);
            if (more < 0) {
                throw zipError(source, archive_->path(), file_.name, zip_file_get_error(handle_));
            }
            if (more > 0) {
                throw formatError(source, archive_->path(), file_.name,
                                  "the data is longer than its size");
            }
            // A later read of this stream starts again.
            zip_fclose(handle_);
            handle_ = nullptr;
        }
        return static_cast<size_t>(n);
    }

    std::shared_ptr<const Archive> archive_;
    int32_t index_;
    const File& file_;
    const Bytes* kept_ = nullptr;  // owned by the archive
    bool notKept_ = false;
    zip_file_t* handle_ = nullptr;
    uint64_t position_ = 0;  // where the open entry stands
};

std::shared_ptr<EntryStream> Archive::stream(const std::shared_ptr<const Archive>& archive,
                                             int32_t index, const char* source) {
    return std::make_shared<Stream>(archive, index, source);
}

}  // namespace platform::packages
