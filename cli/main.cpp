// tabrova-cli entry: arguments and standard streams as UTF-8, then the shared run.
#include <QCoreApplication>
#include <QStringList>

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
#include <unistd.h>
#endif

namespace {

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
    SetConsoleOutputCP(CP_UTF8);
#else
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
#endif
    const bool colour = stdout_is_terminal() && std::getenv("NO_COLOR") == nullptr;
    return tabrova::cli::run(args, stdout, stderr, colour);
}
