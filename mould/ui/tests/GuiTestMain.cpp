/*
 * Entry point that passes its arguments to RunGuiTests and returns the result.
 */
#include "ui/tests/GuiTestRunner.h"

int main(int argc, char** argv) { return RunGuiTests(argc, argv); }
