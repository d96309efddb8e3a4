# Every target of ours compiles with these; third-party headers come in as SYSTEM and stay quiet.
add_library(quorvel_warnings INTERFACE)
target_compile_options(quorvel_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Werror
  $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
  # g++ 12 reports std::string assignments as overlapping copies at -O2 (a known false positive).
  $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
