#include "main/cli.h"

int main(int argc, char** argv) { return vexil::cli_main(argc, argv); }
