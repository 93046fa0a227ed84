// The command line of every program of the project, on CLI11 (header-only):
//   --help, -h   the usage on stdout, exit status 0;
//   --version    "<program> <version>" on stdout, exit status 0;
//   a bad option or value: "<program>: <what is wrong>", the usage line and a hint on stderr,
//                exit status 2 (kUsageError).
// Numbers are parsed strictly: add_number (or a check with within) refuses text that is not a
// number of the option's kind, not-a-number, and values outside [min, max]. Whole numbers are
// read as strtol reads them with base 0: decimal, 0x hexadecimal, a leading 0 octal. Values of
// several parts (lists, A:B:C) go through add_parsed_option, their numbers through number_in.
//
//   int main(int argc, char **argv) {
//       program_cli::App app("spi_bench", "SPI master against the simulated board.");
//       size_t transfers = 5000;
//       program_cli::add_number(app, "transfers", transfers, 1, 10000000, "transfers per series");
//       if (const auto status = app.parse_command_line(argc, argv)) {
//           return *status;  // help, version or a usage error: printed already
//       }
//       ... the program's work ...
//   }
#pragma once

#include <CLI/CLI.hpp>

#include <cmath>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>

namespace program_cli {

inline constexpr int kUsageError = 2;

// A CLI11 command line with --help and --version; options are added with CLI11's calls.
class App : public CLI::App {
  public:
    App(const std::string &name, const std::string &description);

    // Parses the command line. Returns nothing when the program goes on; otherwise the exit
    // status it ends with now, after the help, the version or the error has been printed.
    std::optional<int> parse_command_line(int argc, const char *const *argv);

  private:
    // Prints the message, the usage line and a hint on stderr; returns kUsageError.
    int usage_error(const std::string &message) const;
    // "Usage: <program> [OPTIONS] ..." without the line end.
    std::string usage_line() const;
};

// "<program> <project version>", the text --version prints.
std::string version_text(const std::string &program);

// An option whose text `apply` takes apart (a list, a value of several parts); what `apply`
// throws as std::invalid_argument is reported as a usage error of the option.
CLI::Option *add_parsed_option(CLI::App &app, const std::string &name,
                               std::function<void(const std::string &)> apply,
                               const std::string &help);

namespace detail {

template <typename T>
std::string number_text(T v) {
    std::ostringstream s;
    s.precision(12);
    s << v;
    return s.str();
}

}  // namespace detail

// `text` as a number of type T within [min, max], parsed as the options parse theirs; nothing
// when it is not one. For values made of several numbers.
template <typename T>
std::optional<T> number_in(const std::string &text, T min, T max) {
    static_assert(std::is_arithmetic_v<T>);
    T v{};
    if (!CLI::detail::lexical_cast(text, v)) {
        return std::nullopt;
    }
    if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(v)) {
            return std::nullopt;
        }
    }
    if (v < min || v > max) {
        return std::nullopt;
    }
    return v;
}

// "MIN..MAX", as the messages and the help show a range.
template <typename T>
std::string range_text(T min, T max) {
    return detail::number_text(min) + ".." + detail::number_text(max);
}

// The message of a value that is not a number of T's kind within [min, max].
template <typename T>
std::string not_a_number_in(const std::string &text, T min, T max) {
    return "\"" + text + "\" is not " + (std::is_integral_v<T> ? "a whole number" : "a number") +
           " in " + range_text(min, max);
}

// A validator of numbers of type T within [min, max].
template <typename T>
CLI::Validator within(T min, T max) {
    return CLI::Validator(
        [min, max](std::string &text) -> std::string {
            return number_in(text, min, max) ? std::string() : not_a_number_in(text, min, max);
        },
        range_text(min, max), "within");
}

// An option (or, with a name without dashes, a positional argument) that takes a number of
// the value's type within [min, max].
template <typename T>
CLI::Option *add_number(CLI::App &app, const std::string &name, T &value,
                        std::type_identity_t<T> min, std::type_identity_t<T> max,
                        const std::string &help) {
    return app.add_option(name, value, help)->check(within<T>(min, max));
}

}  // namespace program_cli
