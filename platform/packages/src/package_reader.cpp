#include "platform/packages/package_reader.h"

#include "archive.h"

namespace platform::packages {
namespace {

class PackageReader final : public IPackageReader {
  public:
    std::shared_ptr<Object> queryInterface(const Guid& iid) override {
        return iid == IID_PackageReader ? shared_from_this() : nullptr;
    }

    void OpenPackage(const std::string& path, int32_t& result) override {
        archive_.reset();
        archive_ = Archive::open(path);
        result = 1;
    }

    void ClosePackage(int32_t& result) override {
        result = archive_ ? 1 : 0;
        archive_.reset();
    }

    void GetFileData(int32_t index, Bytes& result) override {
        const Archive& a = file("GetFileData", index);
        result = a.read(index, limit_, "GetFileData");
    }

    void FindFile(const std::string& name, int32_t& result) override {
        result = opened("FindFile").find(name);
    }

    void GetFileName(int32_t index, std::string& result) override {
        result = file("GetFileName", index).fileName(index);
    }

    void GetTitle(std::string& result) override { result = opened("GetTitle").title(); }

    void GetFileCount(int32_t& result) override { result = opened("GetFileCount").fileCount(); }

    void GetFileSize(int32_t index, int64_t& result) override {
        result = file("GetFileSize", index).fileSize(index);
    }

    void SetSizeLimit(int64_t bytes, int32_t& result) override {
        if (bytes < 0) {
            throw Error(err::InvalidCall, "SetSizeLimit");
        }
        limit_ = bytes;
        result = 1;
    }

    void OpenFileStream(int32_t index, std::shared_ptr<EntryStream>& result) override {
        file("OpenFileStream", index);
        result = Archive::stream(archive_, index, "OpenFileStream");
    }

    void GetPackageIdentity(std::string& result) override {
        const FileKey& k = opened("GetPackageIdentity").key();
        result = k.path + "|" + std::to_string(k.device) + "-" + std::to_string(k.inode) + "-" +
                 std::to_string(k.size) + "-" + std::to_string(k.modifiedSeconds) + "." +
                 std::to_string(k.modifiedNanoseconds);
    }

  private:
    const Archive& opened(const char* source) const {
        if (!archive_) {
            throw Error(err::ObjectNotSet, source,
                        std::string(describeError(err::ObjectNotSet)) + ": no package is open");
        }
        return *archive_;
    }
    const Archive& file(const char* source, int32_t index) const {
        const Archive& a = opened(source);
        if (index < 1 || index > a.fileCount()) {
            throw Error(err::SubscriptOutOfRange, source,
                        std::string(describeError(err::SubscriptOutOfRange)) + ": " + a.path() +
                            " has no file " + std::to_string(index));
        }
        return a;
    }

    std::shared_ptr<Archive> archive_;
    int64_t limit_ = kDefaultSizeLimit;
};

}  // namespace

std::shared_ptr<IPackageReader> newPackageReader() {
    return std::make_shared<PackageReader>();
}

}  // namespace platform::packages
