/*
 * Passes the arguments to RunProgram, whose result becomes the exit status.
 */
#include "run/program.h"

int main(int argc, char** argv) { return veskar::RunProgram(argc, argv); }
