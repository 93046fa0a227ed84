#include "program_cli.h"

#include <cstdio>
#include <stdexcept>

#include "ecpri_version.h"

namespace program_cli {

namespace {

// The help as the usage line first, then what the program does, its arguments and options.
class UsageFirst : public CLI::Formatter {
  public:
    std::string make_help(const CLI::App *app, std::string name,
                          CLI::AppFormatMode mode) const override {
        if (mode == CLI::AppFormatMode::Sub) {
            return make_expanded(app);
        }
        std::string description = make_description(app);
        return make_usage(app, name) + (description.empty() ? "" : "\n" + description) +
               make_positionals(app) + make_groups(app, mode) + make_subcommands(app, mode) + "\n" +
               make_footer(app);
    }
};

}  // namespace

App::App(const std::string &name, const std::string &description) : CLI::App(description, name) {
    formatter(std::make_shared<UsageFirst>());
    get_formatter()->column_width(32);
    set_version_flag("--version", version_text(name), "Print the program's name and version");
    // As with getopt, an option given again overrides the earlier value.
    option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

std::optional<int> App::parse_command_line(int argc, const char *const *argv) {
    try {
        parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        std::fputs(help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForAllHelp &) {
        std::fputs(help("", CLI::AppFormatMode::All).c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion &e) {
        std::printf("%s\n", e.what());
        return 0;
    } catch (const CLI::ParseError &e) {
        return usage_error(e.what());
    }
    return std::nullopt;
}

int App::usage_error(const std::string &message) const {
    std::fprintf(stderr, "%s: %s\n%s\nRun '%s --help' for more information.\n", get_name().c_str(),
                 message.c_str(), usage_line().c_str(), get_name().c_str());
    return kUsageError;
}

std::string App::usage_line() const {
    std::string line = CLI::Formatter().make_usage(this, get_name());
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) {
        line.pop_back();
    }
    const size_t start = line.find_first_not_of('\n');
    return start == std::string::npos ? line : line.substr(start);
}

std::string version_text(const std::string &program) {
    return program + " " + ECPRI_VERSION_STRING;
}

CLI::Option *add_parsed_option(CLI::App &app, const std::string &name,
                               std::function<void(const std::string &)> apply,
                               const std::string &help) {
    return app.add_option_function<std::string>(
        name,
        [name, apply](const std::string &text) {
            try {
                apply(text);
            } catch (const std::invalid_argument &e) {
                throw CLI::ValidationError(name, e.what());
            }
        },
        help);
}

}  // namespace program_cli
