// Captures what the code under test prints on stdout or stderr (file descriptor level, so
// printf, puts and write are all seen).
#pragma once

#include <string>

namespace ecpri_test {

class OutputCapture {
  public:
    explicit OutputCapture(int fd = 1);  // 1 stdout, 2 stderr
    ~OutputCapture();
    OutputCapture(const OutputCapture &) = delete;
    OutputCapture &operator=(const OutputCapture &) = delete;

    // Everything printed since the capture began (or since the last take()).
    std::string take();

  private:
    int fd_;
    int saved_fd_;
    int file_fd_;
};

// Number of non-overlapping occurrences of needle in text.
int count_of(const std::string &text, const std::string &needle);

}  // namespace ecpri_test
