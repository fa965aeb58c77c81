// A mesher library that reports interface version 2.
extern "C" __attribute__((visibility("default"))) int kxtet_abi_version() { return 2; }
