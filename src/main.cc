/*
 * RunProgram's result goes through EndAsSignalled to become main's exit value.
 */
#include "run/program.h"
#include "run/signals.h"

int main(int argc, char** argv) {
  return veskar::EndAsSignalled(veskar::RunProgram(argc, argv));
}
