// larkspire-dev-backend: a development backend for running agents on one machine, keeping
// its data in one SQLite file. See `larkspire-dev-backend --help`.
#include "dev_backend/cli.h"

int main(int argc, char** argv) { return larkspire::devtools::dev_backend::run_cli(argc, argv); }
