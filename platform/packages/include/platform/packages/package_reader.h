#pragma once
// PackageReader: reads a package, a zip archive whose comment is its title and whose entries
// that are not folders are its files, numbered 1 ... count in archive order, each named as
// stored ("/" inside). The interface's virtual functions stand in slot order; each operation
// returns its result through its last argument.
//
// Everything read is checked: a file that is not a zip archive, a truncated or inconsistent
// archive, an entry whose data fails its checksum and an entry larger than the size limit
// each raise a platform::Error whose description names the package and the entry.
//
// Opened packages are kept in a small cache of parsed directories shared by all readers of
// the process, keyed by the package's path, size, modification time and inode: opening an
// unchanged package again does not read its directory again; a changed one is read anew.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/component.h"
#include "platform/errors.h"

namespace platform::packages {

inline constexpr Guid CLSID_PackageReader{"{8593751B-1A5A-43A2-89FB-0F160412975D}"};
inline constexpr Guid IID_PackageReader{"{8B4E59AE-C4F6-4314-A564-85430D3EE869}"};

using Bytes = std::vector<uint8_t>;

// The largest entry GetFileData hands out unless SetSizeLimit says otherwise.
inline constexpr int64_t kDefaultSizeLimit = int64_t{512} * 1024 * 1024;

// One file of a package, read in pieces from any offset: a stored file seeks, a compressed
// one is decompressed up to the offset (again from its start for an offset behind the last
// read). It keeps the package's archive open as long as it lives. Reading is safe from any
// thread: streams of one package take turns on its archive piece by piece. Memory is a few
// buffers, whatever the file's size; nothing is allocated from a size the archive declares.
class EntryStream {
  public:
    virtual ~EntryStream() = default;
    // The size the directory gives (checked as the data is read).
    virtual uint64_t size() const = 0;
    // Copies up to `length` bytes from `offset` (< size()) and returns how many, at least 1.
    // 321 when the data is damaged, shorter than its size or, read to its end, fails its
    // checksum.
    virtual size_t readAt(uint64_t offset, uint8_t* buffer, size_t length) = 0;
    // A text that differs for every state of the package file and every file in it (made
    // once per file, when the package's directory is read).
    virtual const std::string& identity() const = 0;
};

class IPackageReader : public virtual Object {
  public:
    // Opens the package at `path` (a regular file), closing any package opened before.
    // `result` is 1. Errors: 53 and the other file-system numbers for a path that cannot be
    // opened, 75 for one that is no regular file, 321 for a file that is no readable archive.
    virtual void OpenPackage(const std::string& path, int32_t& result) = 0;
    // Closes the package; `result` is 1 when one was open, else 0.
    virtual void ClosePackage(int32_t& result) = 0;
    // The complete bytes of file `index` (1 ... count): 9 out of range, 7 larger than the
    // size limit, 321 when the data is damaged or fails its checksum.
    virtual void GetFileData(int32_t index, Bytes& result) = 0;
    // The index of the file named exactly `name`, 0 when there is none (the first of equal
    // names when the archive holds several).
    virtual void FindFile(const std::string& name, int32_t& result) = 0;
    // The name of file `index` (1 ... count) as stored; 9 out of range.
    virtual void GetFileName(int32_t index, std::string& result) = 0;
    // The archive comment, possibly empty.
    virtual void GetTitle(std::string& result) = 0;
    virtual void GetFileCount(int32_t& result) = 0;

    // The size the archive's directory gives for file `index`; 9 out of range.
    virtual void GetFileSize(int32_t index, int64_t& result) = 0;
    // The largest file GetFileData hands out from now on (at least 0; 5 otherwise).
    virtual void SetSizeLimit(int64_t bytes, int32_t& result) = 0;
    // File `index` as a stream, whatever its size (the limit bounds what is held in memory,
    // which a stream never does): 9 out of range, 321 when its entry cannot be read (its
    // sizes disagree, it is encrypted or compressed by an unknown method).
    virtual void OpenFileStream(int32_t index, std::shared_ptr<EntryStream>& result) = 0;
    // A text that differs for every state of the open package's file (its path, device,
    // inode, size and modification time).
    virtual void GetPackageIdentity(std::string& result) = 0;

    // Every operation but OpenPackage, ClosePackage and SetSizeLimit fails with error 91
    // while no package is open.
};

// A new reader (the same as creating CLSID_PackageReader through the registry).
std::shared_ptr<IPackageReader> newPackageReader();

// How many times a package directory has been read since the process started (each open
// that missed the cache), and emptying the cache: for tests and benchmarks.
uint64_t directoryReads();
void clearPackageCache();

}  // namespace platform::packages
