#include "main/cli.h"

namespace vexil {

int cli_main(int, char**) { return 1; }

}  // namespace vexil
