#pragma once

#include <csignal>
#include <sys/resource.h>

// A limit on the size of the files that this process writes, for as long
// as it lives: a write past it fails with EFBIG, the way a write onto a
// full disk fails, with a reason that only the system knows.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ok_ = ::getrlimit(RLIMIT_FSIZE, &before_) == 0;
        handler_ = std::signal(SIGXFSZ, SIG_IGN); // or the write would end the process
        rlimit limited = before_;
        limited.rlim_cur = bytes;
        ok_ = ok_ && ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, handler_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool isSet() const { return ok_; }

private:
    rlimit before_{};
    void (*handler_)(int) = nullptr;
    bool ok_ = false;
};
