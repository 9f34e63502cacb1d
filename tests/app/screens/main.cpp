#include "tests/app/ui/widget_test_support.h"

int main(int argc, char **argv) { return veltrana::test::runWidgetTests(argc, argv); }
