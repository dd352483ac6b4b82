// Starts a program (tabrova-cli) from a test, the same way on Linux and Windows: arguments passed
// as they are (UTF-8; the wide command line on Windows), standard input empty, standard output and
// standard error gathered, the exit code returned.
//
//     auto r = testsupport::run_program(testsupport::program_path("tabrova-cli"),
//                                       {"--version"}, {"NO_COLOR=1", "LANG"});
//     // env: "NAME=value" sets NAME for the child, a bare "NAME" removes it.
//
// A program that has not ended within process_time_limit() is killed and the test fails with a
// message that says so (a hang costs one time limit, not the whole run). Also here: a program on
// a terminal (a pseudo-terminal on Linux, a console screen buffer on Windows), and Ctrl+C as a
// user presses it (SIGINT; on Windows the console's Ctrl+C event).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN  // no old winsock.h: cpp-httplib's winsock2.h may come after this
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
extern char** environ;
#endif

#ifndef TABROVA_PROCESS_TIME_LIMIT
#define TABROVA_PROCESS_TIME_LIMIT 60
#endif

namespace testsupport {

struct ProcessResult {
    int rc = -1;     // exit code; -1 when the program could not start, died of a signal or was killed
    int signal = 0;  // the signal that ended it (not on Windows)
    bool killed = false;  // it outran process_time_limit()
    std::string out;
    std::string err;
};

// How long a started program may run: TABROVA_PROCESS_TIME_LIMIT seconds, compiled in from the
// build's limit of one test case (half of it), or the environment variable of the same name.
inline std::chrono::seconds process_time_limit() {
    const char* v = std::getenv("TABROVA_PROCESS_TIME_LIMIT");
    const long s = v && *v ? std::strtol(v, nullptr, 10) : 0;
    return std::chrono::seconds(s > 0 ? s : TABROVA_PROCESS_TIME_LIMIT);
}

// The program `name` of the build's bin folder (".exe" added on Windows).
inline fs::path program_path(const std::string& name, const fs::path& dir = bin_dir()) {
#ifdef _WIN32
    return dir / (name + ".exe");
#else
    return dir / name;
#endif
}

namespace detail {

inline std::string env_name(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// This process's environment with `changes` applied, as "NAME=value" entries.
inline std::vector<std::string> child_environment(const std::vector<std::string>& changes,
                                                  const std::vector<std::string>& current) {
    std::vector<std::string> env;
    for (const std::string& e : current) {
        bool replaced = false;
        for (const std::string& c : changes) {
#ifdef _WIN32
            replaced = replaced || _stricmp(env_name(e).c_str(), env_name(c).c_str()) == 0;
#else
            replaced = replaced || env_name(e) == env_name(c);
#endif
        }
        if (!replaced) env.push_back(e);
    }
    for (const std::string& c : changes) {
        if (c.find('=') != std::string::npos) env.push_back(c);
    }
    return env;
}

inline void report_killed(const fs::path& program) {
    ADD_FAILURE() << program.filename().string() << " did not end within " << process_time_limit().count()
                  << " s and was killed";
}

#ifdef _WIN32
inline std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

inline std::string narrow(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// One argument quoted the way the C runtime's command-line parser splits it again.
inline void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += *it;
    }
    line += L'"';
}

inline std::wstring command_line(const fs::path& program, const std::vector<std::string>& args) {
    std::wstring line;
    append_quoted(line, program.wstring());
    for (const std::string& a : args) {
        line += L' ';
        append_quoted(line, wide(a));
    }
    return line;
}

// This process's environment with `changes` applied, as a block for CreateProcessW.
inline std::wstring environment_block(const std::vector<std::string>& changes) {
    std::vector<std::string> current;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) {
            if (*e != L'=') current.push_back(narrow(e));  // "=C:=C:\..." entries stay out
        }
        FreeEnvironmentStringsW(block);
    }
    std::wstring env_block;
    for (const std::string& e : child_environment(changes, current)) {
        env_block += wide(e);
        env_block += L'\0';
    }
    env_block += L'\0';
    return env_block;
}

inline HANDLE inheritable_file(const fs::path& p, bool write) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    return CreateFileW(p.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts `program` with the given standard handles (inherited); false, with a test failure, when
// it cannot start.
inline bool start(const fs::path& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env_changes, HANDLE in, HANDLE out, HANDLE err, DWORD flags,
                  PROCESS_INFORMATION& pi) {
    std::wstring line = command_line(program, args);
    std::wstring env_block = environment_block(env_changes);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT | flags,
                        env_block.data(), nullptr, &si, &pi)) {
        ADD_FAILURE() << "cannot start " << program.string() << " (error " << GetLastError() << ")";
        return false;
    }
    return true;
}

// Waits for the process to end, at most process_time_limit(); kills it past that. Returns its exit
// code, -1 when it was killed.
inline int wait_or_kill(const PROCESS_INFORMATION& pi, const fs::path& program, bool& killed) {
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(process_time_limit()).count();
    killed = WaitForSingleObject(pi.hProcess, static_cast<DWORD>(limit)) != WAIT_OBJECT_0;
    if (killed) {
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, INFINITE);
        report_killed(program);
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return killed ? -1 : static_cast<int>(code);
}
#else
// argv and envp of a program to start, with the strings they point into.
struct Exec {
    std::vector<std::string> argv_s, env;
    std::vector<char*> argv, envp;
    Exec(const fs::path& program, const std::vector<std::string>& args, const std::vector<std::string>& changes) {
        std::vector<std::string> current;
        for (char** e = environ; *e; ++e) current.emplace_back(*e);
        env = child_environment(changes, current);
        argv_s.push_back(program.string());
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
};

// Reaps `pid` when it has ended (true), filling in its exit code or signal.
inline bool reap(pid_t pid, ProcessResult& r, int options) {
    int status = 0;
    pid_t got;
    do {
        got = waitpid(pid, &status, options);
    } while (got < 0 && errno == EINTR);
    if (got != pid) return false;
    if (WIFEXITED(status)) r.rc = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return true;
}

// Waits for `pid` to end, at most until `deadline`; kills it past that (with a test failure).
inline void wait_or_kill(pid_t pid, std::chrono::steady_clock::time_point deadline, const fs::path& program,
                         ProcessResult& r) {
    auto pause = std::chrono::milliseconds(1);
    while (!reap(pid, r, WNOHANG)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            reap(pid, r, 0);
            r.rc = -1;
            r.signal = 0;
            r.killed = true;
            report_killed(program);
            return;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}
#endif

}  // namespace detail

inline ProcessResult run_program(const fs::path& program, const std::vector<std::string>& args,
                                 const std::vector<std::string>& env_changes = {}) {
    TempDir io;
    const fs::path out_path = io / "out", err_path = io / "err";
    ProcessResult r;
#ifdef _WIN32
    HANDLE in = detail::inheritable_file(L"NUL", false);
    HANDLE out = detail::inheritable_file(out_path, true);
    HANDLE err = detail::inheritable_file(err_path, true);
    PROCESS_INFORMATION pi{};
    const bool started = detail::start(program, args, env_changes, in, out, err, CREATE_NO_WINDOW, pi);
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    if (!started) return r;
    r.rc = detail::wait_or_kill(pi, program, r.killed);
#else
    detail::Exec exec(program, args, env_changes);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, exec.argv[0], &actions, nullptr, exec.argv.data(), exec.envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program.string();
        return r;
    }
    detail::wait_or_kill(pid, std::chrono::steady_clock::now() + process_time_limit(), program, r);
#endif
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

#ifdef _WIN32
// A program run with its standard output and error on a console: what the console's screen shows
// afterwards, row by row. A console that carries out escape sequences (Windows 10 and later) shows
// their colours as the cells' attributes; one that does not (Wine's) shows them as text.
struct ConsoleScreen {
    struct Row {
        std::wstring text;               // without the blanks at its end
        std::vector<WORD> attributes;    // one per character of `text`
    };
    int rc = -1;
    bool killed = false;
    std::vector<Row> rows;                // from the top to the cursor's row
    WORD plain = 0;                       // the attributes of text written without colours
    DWORD mode = 0;                       // the screen's console mode after the run
    bool escapes_carried_out = false;     // colours arrive as attributes, not as text
    std::string text() const {            // every row, as UTF-8 lines
        std::string all;
        for (const Row& r : rows) all += detail::narrow(r.text) + "\n";
        return all;
    }
};

namespace detail {

// This process's console, made when it has none that works (Wine starts programs without one when
// its own standard streams are not a terminal; there the null display driver lets it make one).
inline bool have_console() {
    const auto works = [] {
        HANDLE h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        CONSOLE_SCREEN_BUFFER_INFO info;
        const bool ok = GetConsoleScreenBufferInfo(h, &info) != 0;
        CloseHandle(h);
        return ok;
    };
    if (works()) return true;
    FreeConsole();
    if (!AllocConsole()) return false;
    if (HWND window = GetConsoleWindow()) ShowWindow(window, SW_HIDE);
    return works();
}

inline HANDLE new_screen(SHORT width, SHORT height) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                              CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (screen != INVALID_HANDLE_VALUE) SetConsoleScreenBufferSize(screen, COORD{width, height});
    return screen;
}

// Whether this console turns "ESC[31m" into a red attribute once a program asks for it.
inline bool console_carries_out_escapes() {
    HANDLE probe = new_screen(80, 2);
    if (probe == INVALID_HANDLE_VALUE) return false;
    bool carried = false;
    DWORD mode = 0;
    if (GetConsoleMode(probe, &mode) && SetConsoleMode(probe, mode | ENABLE_PROCESSED_OUTPUT | 0x0004)) {
        DWORD n = 0;
        WriteConsoleW(probe, L"\x1b[31mx", 6, &n, nullptr);
        CHAR_INFO cell{};
        SMALL_RECT rect{0, 0, 0, 0};
        ReadConsoleOutputW(probe, &cell, COORD{1, 1}, COORD{0, 0}, &rect);
        carried = cell.Char.UnicodeChar == L'x' && (cell.Attributes & 0x0F) == FOREGROUND_RED;
    }
    CloseHandle(probe);
    return carried;
}

}  // namespace detail

// Runs `program` with its standard output and error on a fresh console screen (standard input
// empty) and reads the screen back once it has ended.
inline ConsoleScreen run_program_on_console(const fs::path& program, const std::vector<std::string>& args,
                                            const std::vector<std::string>& env_changes = {}) {
    ConsoleScreen s;
    if (!detail::have_console()) {
        ADD_FAILURE() << "this process has no console and cannot make one";
        return s;
    }
    s.escapes_carried_out = detail::console_carries_out_escapes();
    const SHORT width = 300, height = 400;
    HANDLE screen = detail::new_screen(width, height);
    if (screen == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot make a console screen (error " << GetLastError() << ")";
        return s;
    }
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(screen, &info);
    s.plain = info.wAttributes;
    HANDLE in = detail::inheritable_file(L"NUL", false);
    PROCESS_INFORMATION pi{};
    if (detail::start(program, args, env_changes, in, screen, screen, 0, pi)) {
        s.rc = detail::wait_or_kill(pi, program, s.killed);
    }
    CloseHandle(in);
    GetConsoleMode(screen, &s.mode);
    GetConsoleScreenBufferInfo(screen, &info);
    std::vector<CHAR_INFO> cells(static_cast<std::size_t>(info.dwSize.X));
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        SMALL_RECT rect{0, y, static_cast<SHORT>(info.dwSize.X - 1), y};
        if (!ReadConsoleOutputW(screen, cells.data(), COORD{info.dwSize.X, 1}, COORD{0, 0}, &rect)) break;
        ConsoleScreen::Row row;
        for (const CHAR_INFO& c : cells) {
            if (c.Attributes & COMMON_LVB_TRAILING_BYTE) continue;  // the second half of a wide character
            row.text += c.Char.UnicodeChar;
            row.attributes.push_back(static_cast<WORD>(c.Attributes & 0xFF));
        }
        const std::size_t end = row.text.find_last_not_of(L' ');
        row.text.resize(end == std::wstring::npos ? 0 : end + 1);
        row.attributes.resize(row.text.size());
        s.rows.push_back(std::move(row));
    }
    CloseHandle(screen);
    return s;
}

// Ctrl+C, as a user presses it, in the console of `pid`, a program started with a console of its
// own (CREATE_NEW_CONSOLE): every program of that console gets the event. This process joins the
// console for the moment it takes and lets the event pass.
inline bool press_ctrl_c(unsigned long pid) {
    static const bool ignore_own = SetConsoleCtrlHandler(
        [](DWORD event) -> BOOL { return event == CTRL_C_EVENT; }, TRUE) != 0;
    FreeConsole();
    if (!ignore_own || !AttachConsole(pid)) return false;
    const bool sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
    FreeConsole();
    return sent;
}
#else
// Runs `program` with its standard output and error on a pseudo-terminal (standard input too);
// returns everything it wrote there.
inline ProcessResult run_program_on_terminal(const fs::path& program, const std::vector<std::string>& args,
                                             const std::vector<std::string>& env_changes = {}) {
    ProcessResult r;
    detail::Exec exec(program, args, env_changes);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execve(exec.argv[0], exec.argv.data(), exec.envp.data());
        _exit(127);
    }
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << program.string() << " on a pseudo-terminal";
        return r;
    }
    const auto deadline = std::chrono::steady_clock::now() + process_time_limit();
    char buf[4096];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{master, POLLIN, 0};
        const int ready = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;  // the time is up: wait_or_kill below kills it
        const ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) {
            r.out.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the program has closed the terminal
        }
    }
    detail::wait_or_kill(pid, deadline, program, r);
    close(master);
    return r;
}

// Ctrl+C, as a user presses it on the terminal of `pid`: SIGINT.
inline bool press_ctrl_c(unsigned long pid) { return ::kill(static_cast<pid_t>(pid), SIGINT) == 0; }
#endif

}  // namespace testsupport
