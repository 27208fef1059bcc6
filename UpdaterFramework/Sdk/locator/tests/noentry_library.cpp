// A library without the module entry, for the loader's refusal.
extern "C" __attribute__((visibility("default"))) int larkspanNotAModule() { return 1; }
