// Debian ships cpp-httplib as a shared library built without ThreadSanitizer. Its own lazily
// initialised statics are published through inline guard checks the sanitizer cannot see, so
// the memcpy/memcmp calls it makes from different pool threads look like races. Only calls made
// from inside that library are ignored; every access of ours is still checked. Qt is shipped the
// same way: its widget tests see Qt free on a pooled thread of its own what it allocated on the
// main thread, handed over through Qt's own futex-based locks, which the sanitizer cannot see either.
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\n"
         "race:libQt6Gui.so.6\n"
         "race:libQt6Core.so.6\n";
}
