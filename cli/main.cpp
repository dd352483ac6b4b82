// tabrova-cli entry: arguments and standard streams as UTF-8, then the shared run.
#include <QCoreApplication>
#include <QStringList>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli_app.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
#else
#include <csignal>
#include <unistd.h>
#endif

namespace {

// Ctrl+C: the first stops the run after the item in hand, a second one ends the program at once.
excel_handler::StopToken g_stop;
std::atomic<int> g_interrupts{0};

#ifdef _WIN32
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (g_interrupts.fetch_add(1) > 0) _exit(tabrova::cli::EXIT_STOPPED);
    g_stop.request_stop();  // the handler runs on a thread of its own
    return TRUE;
}

void install_stop_handler() { SetConsoleCtrlHandler(on_console_event, TRUE); }

bool stderr_is_terminal() {
    if (!_isatty(_fileno(stderr))) return false;
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    return GetConsoleMode(h, &mode) &&
           SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}
#else
void on_sigint(int) {
    if (g_interrupts.fetch_add(1) > 0) _exit(tabrova::cli::EXIT_STOPPED);
    g_stop.request_stop_from_signal();
}

void install_stop_handler() {
    struct sigaction sa {};
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
}

bool stderr_is_terminal() { return isatty(fileno(stderr)) != 0; }
#endif

bool stdout_is_terminal() {
#ifdef _WIN32
    if (!_isatty(_fileno(stdout))) return false;
    // Colours need the console's escape-sequence mode; without it, print plain text.
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    return GetConsoleMode(h, &mode) &&
           SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
#else
    return isatty(fileno(stdout)) != 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    // The application object gives the image plugins their search path beside the program.
    QCoreApplication app(argc, argv);
    // Qt adopts the user's locale; numbers in files are always written and read the C way.
    std::setlocale(LC_NUMERIC, "C");

    std::vector<std::string> args;
#ifdef _WIN32
    // The wide command line, not the ANSI code page's version of it.
    for (const QString& a : QCoreApplication::arguments()) args.push_back(a.toUtf8().toStdString());
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // The C runtime hands an unbuffered stream (one on a console) to Windows a byte at a time, which
    // cuts the UTF-8 of every Chinese character apart: whole lines instead (the run flushes each).
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    std::setvbuf(stderr, nullptr, _IOFBF, 1 << 16);
    SetConsoleOutputCP(CP_UTF8);
#else
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
#endif
    const bool no_colour = std::getenv("NO_COLOR") != nullptr;
    tabrova::cli::Console console;
    console.colour = stdout_is_terminal() && !no_colour;
    console.progress = stderr_is_terminal() && !no_colour;
    console.stop = g_stop;
    install_stop_handler();
    return tabrova::cli::run(args, stdout, stderr, console);
}
