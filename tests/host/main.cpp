/*
 * Exits with the number of test classes that failed, so 0 means all three passed.
 */
#include "tests/host/host_tests.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int failed = 0;
    for (int (*run)(int, char **) : {&runMainWindowTest, &runProgramSmokeTest, &runApplicationActivationTest})
        failed += run(argc, argv) != 0 ? 1 : 0;
    return failed;
}
