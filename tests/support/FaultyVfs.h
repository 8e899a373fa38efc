// An SQLite VFS over the default one that fails on request: the next writes or opens of the main
// database or its log return a chosen result code, as a damaged file or a full disk would. Register one
// per test with a name of its own and pass that name to the recorder (RecorderOptions::Vfs). While
// `Dying` is set, the connections that close leave their files as SIGKILL would: nothing written,
// truncated or removed, no checkpoint.
#pragma once

#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace tarvimo::usage::testing {

class FaultyVfs {
public:
    explicit FaultyVfs(std::string name) : name_(std::move(name)) {
        base_ = sqlite3_vfs_find(nullptr);
        if (base_ == nullptr)
            throw std::runtime_error("no default VFS");
        vfs_ = *base_;
        vfs_.zName = name_.c_str();
        vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
        vfs_.pAppData = this;
        vfs_.pNext = nullptr;
        vfs_.xOpen = &FaultyVfs::Open;
        vfs_.xDelete = &FaultyVfs::Delete;
        if (sqlite3_vfs_register(&vfs_, 0) != SQLITE_OK)
            throw std::runtime_error("cannot register the VFS");
    }
    ~FaultyVfs() { sqlite3_vfs_unregister(&vfs_); }
    FaultyVfs(const FaultyVfs&) = delete;
    FaultyVfs& operator=(const FaultyVfs&) = delete;

    const char* Name() const { return name_.c_str(); }
    // The next `count` writes to the database or its log fail with `code`.
    void FailWrites(int code, int count = 1) {
        writeCode_ = code;
        writesToFail_ = count;
    }
    // The next `count` opens of a main database fail with `code`.
    void FailOpens(int code, int count = 1) {
        openCode_ = code;
        opensToFail_ = count;
    }
    void Heal() { writesToFail_ = opensToFail_ = 0; }
    // What is closed while this is set goes as a killed process goes: its last writes, its checkpoint on
    // close and its removal of the log never reach the disk.
    void Dying(bool dying) { dying_ = dying; }

private:
    // Our methods first, the default VFS's file after them in the same allocation.
    struct File {
        sqlite3_file base;
        FaultyVfs* owner;
        sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };

    static FaultyVfs* Of(sqlite3_vfs* vfs) { return static_cast<FaultyVfs*>(vfs->pAppData); }
    static File* Of(sqlite3_file* file) { return reinterpret_cast<File*>(file); }

    static int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
        FaultyVfs* self = Of(vfs);
        File* ours = Of(file);
        ours->base.pMethods = nullptr;
        if ((flags & SQLITE_OPEN_MAIN_DB) != 0 && self->opensToFail_ > 0) {
            --self->opensToFail_;
            return self->openCode_;
        }
        const int rc = self->base_->xOpen(self->base_, name, ours->Real(), flags, outFlags);
        if (rc != SQLITE_OK)
            return rc;
        ours->owner = self;
        self->methods_ = *ours->Real()->pMethods;
        self->methods_.xClose = &FaultyVfs::Close;
        self->methods_.xWrite = &FaultyVfs::Write;
        self->methods_.xRead = &FaultyVfs::Read;
        self->methods_.xTruncate = &FaultyVfs::Truncate;
        self->methods_.xSync = &FaultyVfs::Sync;
        self->methods_.xFileSize = &FaultyVfs::FileSize;
        self->methods_.xLock = &FaultyVfs::Lock;
        self->methods_.xUnlock = &FaultyVfs::Unlock;
        self->methods_.xCheckReservedLock = &FaultyVfs::CheckReservedLock;
        self->methods_.xFileControl = &FaultyVfs::FileControl;
        self->methods_.xSectorSize = &FaultyVfs::SectorSize;
        self->methods_.xDeviceCharacteristics = &FaultyVfs::DeviceCharacteristics;
        self->methods_.xShmMap = &FaultyVfs::ShmMap;
        self->methods_.xShmLock = &FaultyVfs::ShmLock;
        self->methods_.xShmBarrier = &FaultyVfs::ShmBarrier;
        self->methods_.xShmUnmap = &FaultyVfs::ShmUnmap;
        self->methods_.xFetch = &FaultyVfs::Fetch;
        self->methods_.xUnfetch = &FaultyVfs::Unfetch;
        // A version-3 method table; the default VFS's is one.
        ours->base.pMethods = &self->methods_;
        return SQLITE_OK;
    }

    static int Delete(sqlite3_vfs* vfs, const char* name, int syncDir) {
        FaultyVfs* self = Of(vfs);
        if (self->dying_)
            return SQLITE_OK;
        return self->base_->xDelete(self->base_, name, syncDir);
    }

    static int Close(sqlite3_file* file) {
        sqlite3_file* real = Of(file)->Real();
        return real->pMethods->xClose(real);
    }
    static int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
        FaultyVfs* self = Of(file)->owner;
        if (self->dying_)
            return SQLITE_OK;
        if (self->writesToFail_ > 0) {
            --self->writesToFail_;
            return self->writeCode_;
        }
        sqlite3_file* real = Of(file)->Real();
        return real->pMethods->xWrite(real, data, amount, offset);
    }
    static int Read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
        sqlite3_file* real = Of(file)->Real();
        return real->pMethods->xRead(real, data, amount, offset);
    }
    static int Truncate(sqlite3_file* file, sqlite3_int64 size) {
        if (Of(file)->owner->dying_)
            return SQLITE_OK;
        sqlite3_file* real = Of(file)->Real();
        return real->pMethods->xTruncate(real, size);
    }
    static int Sync(sqlite3_file* file, int flags) {
        if (Of(file)->owner->dying_)
            return SQLITE_OK;
        sqlite3_file* real = Of(file)->Real();
        return real->pMethods->xSync(real, flags);
    }
    static int FileSize(sqlite3_file* file, sqlite3_int64* size) {
        sqlite3_file* real = Of(file)->Real();
        return real->pMethods->xFileSize(real, size);
    }
    static int Lock(sqlite3_file* file, int level) {
        // The last connection checkpoints and removes the log only once it holds the file alone.
        if (Of(file)->owner->dying_ && level == SQLITE_LOCK_EXCLUSIVE)
            return SQLITE_BUSY;
        sqlite3_file* real = Of(file)->Real();
        return real->pMethods->xLock(real, level);
    }
    static int Unlock(sqlite3_file* file, int level) {
        sqlite3_file* real = Of(file)->Real();
        return real->pMethods->xUnlock(real, level);
    }
    static int CheckReservedLock(sqlite3_file* file, int* out) {
        sqlite3_file* real = Of(file)->Real();
        return real->pMethods->xCheckReservedLock(real, out);
    }
    static int FileControl(sqlite3_file* file, int op, void* arg) {
        sqlite3_file* real = Of(file)->Real();
        return real->pMethods->xFileControl(real, op, arg);
    }
    static int SectorSize(sqlite3_file* file) {
        sqlite3_file* real = Of(file)->Real();
        return real->pMethods->xSectorSize(real);
    }
    static int DeviceCharacteristics(sqlite3_file* file) {
        sqlite3_file* real = Of(file)->Real();
        return real->pMethods->xDeviceCharacteristics(real);
    }
    static int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
        sqlite3_file* real = Of(file)->Real();
        return real->pMethods->xShmMap(real, region, size, extend, out);
    }
    static int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
        sqlite3_file* real = Of(file)->Real();
        return real->pMethods->xShmLock(real, offset, n, flags);
    }
    static void ShmBarrier(sqlite3_file* file) {
        sqlite3_file* real = Of(file)->Real();
        real->pMethods->xShmBarrier(real);
    }
    static int ShmUnmap(sqlite3_file* file, int deleteFlag) {
        sqlite3_file* real = Of(file)->Real();
        return real->pMethods->xShmUnmap(real, Of(file)->owner->dying_ ? 0 : deleteFlag);
    }
    static int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
        sqlite3_file* real = Of(file)->Real();
        return real->pMethods->xFetch(real, offset, amount, out);
    }
    static int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
        sqlite3_file* real = Of(file)->Real();
        return real->pMethods->xUnfetch(real, offset, page);
    }

    std::string name_;
    sqlite3_vfs* base_ = nullptr;
    sqlite3_vfs vfs_{};
    sqlite3_io_methods methods_{};
    int writeCode_ = SQLITE_IOERR;
    int writesToFail_ = 0;
    int openCode_ = SQLITE_CANTOPEN;
    int opensToFail_ = 0;
    bool dying_ = false;
};

} // namespace tarvimo::usage::testing
