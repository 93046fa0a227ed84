/*
 * Points a descriptor at a temporary file and puts the saved one back on destruction; take()
 * empties the file in between. The stdio buffers are flushed at each of these steps, so that
 * buffered text lands on the side where it was printed.
 */
#include "stdout_capture.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

namespace ecpri_test {

OutputCapture::OutputCapture(int fd) : fd_(fd) {
    fflush(stdout);
    fflush(stderr);
    char path[] = "/tmp/ecpri_capture_XXXXXX";
    file_fd_ = mkstemp(path);
    if (file_fd_ < 0) {
        throw std::runtime_error("mkstemp failed");
    }
    // The open descriptor keeps the file alive without its name, so nothing stays behind in /tmp.
    unlink(path);
    saved_fd_ = dup(fd_);
    dup2(file_fd_, fd_);
}

OutputCapture::~OutputCapture() {
    fflush(stdout);
    fflush(stderr);
    dup2(saved_fd_, fd_);
    close(saved_fd_);
    close(file_fd_);
}

std::string OutputCapture::take() {
    fflush(stdout);
    fflush(stderr);
    std::string text;
    char buf[4096];
    const off_t end = lseek(file_fd_, 0, SEEK_END);
    ssize_t n;
    off_t pos = 0;
    while (pos < end && (n = pread(file_fd_, buf, sizeof(buf), pos)) > 0) {
        text.append(buf, static_cast<size_t>(n));
        pos += n;
    }
    if (ftruncate(file_fd_, 0) != 0) {
        throw std::runtime_error("ftruncate failed");
    }
    // fd_ is a duplicate of file_fd_ and shares its offset. Without the rewind, the next print
    // would land at the old offset, behind a hole of zero bytes.
    lseek(file_fd_, 0, SEEK_SET);
    return text;
}

int count_of(const std::string &text, const std::string &needle) {
    int n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos;
         pos = text.find(needle, pos + needle.size())) {
        ++n;
    }
    return n;
}

}  // namespace ecpri_test
