// A host's translation unit that builds against the shared model and nothing else.
#include "quorvel/model.hpp"

int main() {
  quorvel::TKassaCheckParam param;
  return quorvel::HasRoundType(&param) ? 0 : 1;
}
