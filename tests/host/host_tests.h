#pragma once

// The host's test classes, run one after the other by main.cpp on one application object.

int runMainWindowTest(int argc, char **argv);
int runProgramSmokeTest(int argc, char **argv);
int runApplicationActivationTest(int argc, char **argv);
