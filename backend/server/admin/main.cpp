/*
 * Passes the arguments after the program name and the standard streams to run(), whose result is
 * the exit status.
 */
#include "backend/engine/accounts/data_folder.h"
#include "backend/server/admin/admin_commands.h"

#include <QCoreApplication>

#include <unistd.h>

#include <iostream>

int main(int argc, char **argv)
{
    veltrana::backend::makeCreatedFilesPrivate();
    QCoreApplication app(argc, argv);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // Interactive depends on standard input alone.
    return veltrana::backend::admin::run(arguments, std::cin, std::cout, std::cerr,
                                         ::isatty(STDIN_FILENO) != 0);
}
