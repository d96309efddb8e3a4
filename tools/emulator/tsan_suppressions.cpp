// Debian ships cpp-httplib as a shared library built without ThreadSanitizer. Its own lazily
// initialised statics are published through inline guard checks the sanitizer cannot see, so
// the memcpy/memcmp calls it makes from different pool threads look like races. Only calls made
// from inside that library are ignored; every access of ours is still checked.
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\n";
}
