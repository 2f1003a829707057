// A shared object that is not a tool: it exports no main, and the launcher must say so.
extern "C" int not_main() { return 0; }
