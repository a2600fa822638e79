/*
 * Hands the command line to the run and exits with the code it returns.
 */
#include "driver/file_pass.h"

int main(int argc, char** argv) { return rpltidy::run(argc, argv); }
