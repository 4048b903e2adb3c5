#include "agent/entry.h"

int main() { return larkspire::agent::run_process(); }
