#include "test_locales.h"

#include "shared_helpers.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

// No-break space (0xA0) and next-line control (0x85) as blanks, which must be
// white space too; the signs as blanks; "-" as white space but not blank.
// localedef takes each without a warning.
const char wide_blanks[] = "blank <U00A0>;<U0085>\nspace <U00A0>;<U0085>\n";
const char blank_signs[] = "blank <U002B>;<U002D>\nspace <U002B>;<U002D>\n";
const char minus_space[] = "space <U002D>\n";

// A name is also the output directory and the stem of the .source, .log and .missing files, so it
// must be unique and valid as a file name. A null source marks a locale that is looked up, not
// compiled; extra classes need a source and a character map as well.
const test_locale all_locales[] = {
    {"C", nullptr, nullptr, nullptr},
    {"C.UTF-8", nullptr, nullptr, nullptr},
    // Single-byte, its upper half printable.
    {"en_US.ISO-8859-1", "en_US", "ISO-8859-1", nullptr},
    // Double-byte and not UTF-8.
    {"zh_TW.BIG5", "zh_TW", "BIG5", nullptr},
    // Multibyte, where the byte after a cut-short character can be ASCII.
    {"zh_CN.GB18030", "zh_CN", "GB18030", nullptr},
    {"en_US.ISO-8859-1@blanks", "en_US", "ISO-8859-1", wide_blanks},
    {"en_US.ISO-8859-1@signs", "en_US", "ISO-8859-1", blank_signs},
    {"en_US.ISO-8859-1@minus", "en_US", "ISO-8859-1", minus_space},
};

const char i18n_directory[] = "/usr/share/i18n";

bool exists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

// Searches PATH first and then four system directories, so that a short or unset PATH does not
// hide localedef. Returns the first executable match, or "" when there is none.
std::string find_localedef() {
    std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "";
    path += ":/usr/bin:/usr/sbin:/bin:/sbin";
    size_t start = 0;
    // For "/a:/b" the pieces end at 2 and 5; start then becomes 6, past the size of 5, and the
    // loop ends.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        std::string candidate = path.substr(start, end - start) + "/localedef";
        // An empty piece, as between two colons, would turn into "/localedef" in the root
        // directory, so it is passed over.
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

// Why the locale cannot be compiled on this system, or "" when it can.
std::string why_not_compilable(const test_locale &locale, const std::string &localedef) {
    if (localedef.empty())
        return "no localedef (package libc-bin or locales) to compile test locales with";
    std::string charmap = std::string(i18n_directory) + "/charmaps/" + locale.charmap;
    std::string source = std::string(i18n_directory) + "/locales/" + locale.source;
    // Either a compressed or a plain character map is enough.
    if (!exists(charmap + ".gz") && !exists(charmap))
        return "no character map " + charmap + " (package locales)";
    if (!exists(source))
        return "no locale source " + source + " (package locales)";
    // source_with_classes copies "i18n", so a locale with extra classes depends on that file too.
    if (locale.extra_classes != nullptr && !exists(std::string(i18n_directory) + "/locales/i18n"))
        return "no locale source " + std::string(i18n_directory) +
               "/locales/i18n (package locales)";
    return "";
}

// LC_CTYPE from the classes that the shipped locales copy, with the extra
// classes; every other category from the source.
std::string source_with_classes(const test_locale &locale) {
    // Needs extra_classes to be non-null and to end in a newline, since "END LC_CTYPE" is appended
    // directly and must start a line of its own.
    std::string text = std::string("comment_char %\nescape_char /\n\nLC_CTYPE\ncopy \"i18n\"\n") +
                       locale.extra_classes + "END LC_CTYPE\n";
    for (const char *category :
         {"LC_COLLATE", "LC_MONETARY", "LC_NUMERIC", "LC_TIME", "LC_MESSAGES", "LC_PAPER",
          "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"})
        text += std::string("\n") + category + "\ncopy \"" + locale.source + "\"\nEND " + category +
                "\n";
    return text;
}

// A localedef process that has been started and must be waited for once. The pointer refers to the
// caller's locale, which has to outlive this record.
struct compilation {
    const test_locale *locale;
    pid_t pid;
};

// Starts localedef for the locale into directory; its output goes to
// <name>.log there.
compilation start_compiling(const test_locale &locale, const std::string &directory,
                            const std::string &localedef) {
    std::string output = directory + "/" + locale.name;
    std::string input = locale.source;
    if (locale.extra_classes != nullptr) {
        input = output + ".source";
        write_file(input, source_with_classes(locale));
    }
    std::string log = output + ".log";
    // The files in this build's byte order, whichever localedef writes them:
    // the host's, for a test run under an emulator, writes its own.
    const char *byte_order =
        __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? "--big-endian" : "--little-endian";
    std::vector<std::string> argv = {"localedef", byte_order,     "-i",  input,
                                     "-f",        locale.charmap, output};
    std::vector<char *> args;
    for (std::string &arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    char path_entry[] = "PATH=/usr/bin:/bin";
    char *env[] = {path_entry, nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid;
    int spawn_error = posix_spawn(&pid, localedef.c_str(), &actions, nullptr, args.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    if (spawn_error != 0)
        throw std::runtime_error("cannot run " + localedef + ": " + std::strerror(spawn_error));
    return {&locale, pid};
}

// Waits for localedef; "" when the locale is there, else what went wrong.
std::string finish_compiling(const compilation &c, const std::string &directory) {
    int wait_status = 0;
    if (waitpid(c.pid, &wait_status, 0) != c.pid)
        return "waitpid failed";
    std::string output = directory + "/" + c.locale->name;
    // Status 1 means warnings only; what counts is that the locale is there.
    if (exists(output + "/LC_CTYPE"))
        return "";
    std::ifstream log(output + ".log");
    std::stringstream text;
    text << log.rdbuf();
    // The wait status is printed raw: an exit with code 4 shows as 1024, because the code sits in
    // the second byte.
    return "localedef could not compile " + std::string(c.locale->name) + " (wait status " +
           std::to_string(wait_status) + "): " + text.str();
}

// A directory of this process's own, for a test binary run without the
// fixture; removed by this process, not by a forked child that exits.
class own_directory {
  public:
    ~own_directory() {
        // A forked child that exits normally runs this destructor on its own copy, where getpid no
        // longer matches owner_.
        if (!path_.empty() && getpid() == owner_) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    const std::string &path() {
        if (path_.empty()) {
            // A writable array, because mkdtemp replaces the X characters in place.
            char name[] = "/tmp/cond-locales-XXXXXX";
            if (mkdtemp(name) == nullptr)
                throw std::runtime_error("mkdtemp failed");
            path_ = name;
        }
        return path_;
    }

  private:
    pid_t owner_ = getpid();
    std::string path_;
};

// Its owner_ is set during static initialization, before a test can fork, so it holds the pid of
// the test process.
own_directory process_directory;

std::string read_note(const std::string &path) {
    std::ifstream note(path);
    std::stringstream text;
    text << note.rdbuf();
    return text.str();
}

// What a compiled locale is made from, as sizes and modification times:
// localedef itself (and so the C library it comes with), and every file
// under the system's locale sources and character maps, which sources copy
// from one another.
std::string input_fingerprint(const std::string &localedef) {
    std::ostringstream text;
    auto note = [&text](const std::filesystem::path &path) {
        struct stat status;
        if (stat(path.c_str(), &status) == 0)
            text << path.string() << ' ' << status.st_size << ' ' << status.st_mtim.tv_sec << '.'
                 << status.st_mtim.tv_nsec << '\n';
    };
    note(localedef);
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (auto it = std::filesystem::recursive_directory_iterator(i18n_directory, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file(error))
            files.push_back(it->path());
    std::sort(files.begin(), files.end());
    for (const auto &file : files)
        note(file);
    return text.str();
}

// The whole of what decides a compiled locale: its definition here and the
// inputs on the system.
std::string compilation_key(const test_locale &locale, const std::string &inputs) {
    std::string key = std::string("name ") + locale.name + "\nsource " + locale.source +
                      "\ncharmap " + locale.charmap + "\nclasses " +
                      (locale.extra_classes != nullptr ? locale.extra_classes : "") + "\n";
    return key + inputs;
}

// Removes what an earlier run left of a locale.
void forget_compiled(const std::string &output) {
    std::error_code ignored;
    std::filesystem::remove_all(output, ignored);
    for (const char *suffix : {".key", ".missing", ".log", ".source"})
        std::filesystem::remove(output + suffix, ignored);
}

} // namespace

void PrintTo(const test_locale &locale, std::ostream *out) {
    *out << locale.name;
}

std::span<const test_locale> test_locales() {
    return all_locales;
}

const test_locale &test_locale_named(const std::string &name) {
    for (const test_locale &locale : all_locales)
        if (name == locale.name)
            return locale;
    std::fprintf(stderr, "no test locale %s\n", name.c_str());
    std::abort();
}

// Besides the two results that the header names, this throws when localedef ran but left no
// locale, so a broken compilation fails a test instead of skipping it.
std::string prepare_test_locale(const test_locale &locale, std::string &locpath_entry) {
    locpath_entry.clear();
    if (locale.source == nullptr) {
        // Asks whether the C library can load the locale without changing the current locale of
        // the process.
        locale_t system_locale = newlocale(LC_ALL_MASK, locale.name, nullptr);
        if (system_locale == nullptr)
            return std::string("the system has no ") + locale.name + " locale";
        freelocale(system_locale);
        return "";
    }
    const char *fixture = getenv("COND_TEST_LOCALES");
    if (fixture != nullptr && fixture[0] != '\0') {
        std::string output = std::string(fixture) + "/" + locale.name;
        if (exists(output + "/LC_CTYPE")) {
            locpath_entry = std::string("LOCPATH=") + fixture;
            return "";
        }
        // With neither a locale nor a note in the fixture directory, control falls through to
        // compiling here.
        if (exists(output + ".missing"))
            return read_note(output + ".missing");
    }
    // Run by hand: compile it here, once per process.
    const std::string &directory = process_directory.path();
    locpath_entry = "LOCPATH=" + directory;
    // True once an earlier call in this process has compiled the locale.
    if (exists(directory + "/" + locale.name + "/LC_CTYPE"))
        return "";
    std::string localedef = find_localedef();
    std::string why_not = why_not_compilable(locale, localedef);
    if (!why_not.empty())
        return why_not;
    std::string failure =
        finish_compiling(start_compiling(locale, directory, localedef), directory);
    if (!failure.empty())
        throw std::runtime_error(failure);
    return "";
}

std::string why_not_decoded(const test_locale &locale, const std::string &locpath_entry) {
    // The locale is loaded in a child, with the program's LOCPATH, so that
    // this process keeps its own locale and environment.
    int report[2];
    if (pipe(report) != 0)
        throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    enum : int { decodes = 0, no_conversion = 1, not_loaded = 2 };
    if (pid == 0) {
        close(report[0]);
        // The program runs with no module path of its own: the C library's.
        unsetenv("GCONV_PATH");
        unsetenv("LOCPATH");
        if (!locpath_entry.empty())
            putenv(const_cast<char *>(locpath_entry.c_str()));
        locale_t loaded = newlocale(LC_ALL_MASK, locale.name, nullptr);
        if (loaded == nullptr)
            _exit(not_loaded);
        uselocale(loaded);
        if (MB_CUR_MAX == 1)
            _exit(decodes);
        // mbrtowc decodes through the same conversion, from the locale's
        // character set to the wide characters, that iconv_open looks for.
        const char *codeset = nl_langinfo(CODESET);
        iconv_t conversion = iconv_open("WCHAR_T", codeset);
        if (conversion != reinterpret_cast<iconv_t>(-1))
            _exit(decodes);
        std::string why = std::string(codeset) +
                          " (iconv_open to the wide characters: " + std::strerror(errno) + ")";
        ssize_t ignored = write(report[1], why.data(), why.size());
        (void)ignored;
        _exit(no_conversion);
    }
    close(report[1]);
    std::string why;
    char buffer[256];
    ssize_t got;
    while ((got = read(report[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            why.append(buffer, static_cast<size_t>(got));
    close(report[0]);
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0)
        if (errno != EINTR)
            throw std::runtime_error(std::string("waitpid failed: ") + std::strerror(errno));
    if (!WIFEXITED(wait_status))
        throw std::runtime_error("the child that loads " + std::string(locale.name) +
                                 " ended with wait status " + std::to_string(wait_status));
    switch (WEXITSTATUS(wait_status)) {
    case decodes:
        return "";
    case no_conversion:
        return "the C library here has no conversion module for " + why + ", so mbrtowc " +
               "decodes no multibyte character of " + locale.name +
               " (a run-time root without gconv modules)";
    default:
        throw std::runtime_error(std::string("the locale ") + locale.name +
                                 " does not load in a child with " +
                                 (locpath_entry.empty() ? "no LOCPATH" : locpath_entry));
    }
}

bool compile_test_locales(const std::string &directory) {
    std::string localedef = find_localedef();
    std::vector<compilation> running;
    std::vector<std::string> keys;
    std::string inputs = localedef.empty() ? "" : input_fingerprint(localedef);
    for (const test_locale &locale : all_locales) {
        if (locale.source == nullptr)
            continue;
        std::string output = directory + "/" + locale.name;
        std::string why_not = why_not_compilable(locale, localedef);
        if (!why_not.empty()) {
            forget_compiled(output);
            write_file(output + ".missing", why_not);
            continue;
        }
        std::string key = compilation_key(locale, inputs);
        if (exists(output + "/LC_CTYPE") && read_note(output + ".key") == key) {
            std::printf("%s: compiled from the same inputs before\n", locale.name);
            continue;
        }
        forget_compiled(output);
        running.push_back(start_compiling(locale, directory, localedef));
        keys.push_back(key);
    }
    bool all_compiled = true;
    for (size_t k = 0; k < running.size(); k++) {
        std::string failure = finish_compiling(running[k], directory);
        if (!failure.empty()) {
            std::fprintf(stderr, "%s\n", failure.c_str());
            all_compiled = false;
            continue;
        }
        write_file(directory + "/" + running[k].locale->name + ".key", keys[k]);
        std::printf("%s: compiled\n", running[k].locale->name);
    }
    return all_compiled;
}

#ifdef COND_PROGRAM_ON_GLIBC
std::string prepare_program_locale(const test_locale &locale, std::string &locpath_entry) {
    // musl takes any other locale name as C.UTF-8: nothing to compare there.
    if (locale.source != nullptr && !COND_PROGRAM_ON_GLIBC) {
        locpath_entry.clear();
        return std::string("the program is built on musl, which has no locale whose character set "
                           "is other than UTF-8, and none with classes of its own: ") +
               locale.name;
    }
    return prepare_test_locale(locale, locpath_entry);
}
#endif
