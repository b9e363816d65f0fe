// The vellacort-service program: everything it does is in Program.
#include "service/program/Program.hpp"

int main(int argc, char** argv) { return vellacort::service::Program::main(argc, argv); }
