// Starts a program (tabrova-cli) from a test, the same way on Linux and Windows: arguments passed
// as they are (UTF-8; the wide command line on Windows), standard input empty, standard output and
// standard error gathered, the exit code returned.
//
//     auto r = testsupport::run_program(testsupport::program_path("tabrova-cli"),
//                                       {"--version"}, {"NO_COLOR=1", "LANG"});
//     // env: "NAME=value" sets NAME for the child, a bare "NAME" removes it.
#pragma once

#include <gtest/gtest.h>

#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace testsupport {

struct ProcessResult {
    int rc = -1;     // exit code; -1 when the program could not start or died of a signal
    int signal = 0;  // the signal that ended it (not on Windows)
    std::string out;
    std::string err;
};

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

inline HANDLE inheritable_file(const fs::path& p, bool write) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    return CreateFileW(p.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}
#endif

}  // namespace detail

inline ProcessResult run_program(const fs::path& program, const std::vector<std::string>& args,
                                 const std::vector<std::string>& env_changes = {}) {
    TempDir io;
    const fs::path out_path = io / "out", err_path = io / "err";
    ProcessResult r;
#ifdef _WIN32
    std::vector<std::string> current;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) {
            if (*e != L'=') current.push_back(detail::narrow(e));  // "=C:=C:\..." entries stay out
        }
        FreeEnvironmentStringsW(block);
    }
    std::wstring env_block;
    for (const std::string& e : detail::child_environment(env_changes, current)) {
        env_block += detail::wide(e);
        env_block += L'\0';
    }
    env_block += L'\0';
    std::wstring line;
    detail::append_quoted(line, program.wstring());
    for (const std::string& a : args) {
        line += L' ';
        detail::append_quoted(line, detail::wide(a));
    }
    HANDLE in = detail::inheritable_file(L"NUL", false);
    HANDLE out = detail::inheritable_file(out_path, true);
    HANDLE err = detail::inheritable_file(err_path, true);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env_block.data(),
                                        nullptr, &si, &pi);
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    if (!started) {
        ADD_FAILURE() << "cannot start " << program.string() << " (error " << GetLastError() << ")";
        return r;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    r.rc = static_cast<int>(code);
#else
    std::vector<std::string> current;
    for (char** e = environ; *e; ++e) current.emplace_back(*e);
    std::vector<std::string> env = detail::child_environment(env_changes, current);
    std::vector<std::string> argv_s{program.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program.string();
        return r;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.rc = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
#endif
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

}  // namespace testsupport
