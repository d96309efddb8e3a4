/* A host in C: the whole plug-in through one export, Quorvel_Command, JSON in and JSON out.
 *
 *   cc host.c -o host $(pkg-config --cflags --libs quorvel)
 *
 * It asks the library for its version, then registers a cash sale and prints the answer. A real host
 * reads the answers with its JSON library; this one only looks for the receipt's status. Exit code 0
 * when the receipt went through. */
#include <stdio.h>
#include <string.h>

#include "quorvel/exports.h"
#include "quorvel/version.h"

/* Prints one answer and tells whether it holds the text wanted. The answer is the library's memory:
 * only Quorvel_Free may release it. */
static int Ask(const char* request, const char* wanted) {
  char* answer = Quorvel_Command(request);
  const int found = strstr(answer, wanted) != NULL;
  printf("%s\n  -> %s\n", request, answer);
  Quorvel_Free(answer);
  return found;
}

int main(void) {
  printf("built against the headers of version %s\n", QUORVEL_VERSION_TEXT);
  if (!Ask("{\"command\":\"version\"}", "\"ok\":true")) return 1;

  /* UTF-8 text; amounts are JSON numbers: two loaves at 220, 500 handed over, 60 change. The answer
   * is compact JSON: {"ok":true,"result":{...}}. */
  const char* sale =
      "{\"command\":\"check\",\"request\":{"
      "\"OperationType\":2,"
      "\"Product\":[{\"Name\":\"Хлеб пшеничный\",\"Units\":\"1\",\"Quantity\":2,\"Price\":220}],"
      "\"Payment\":[{\"PaymentType\":0,\"Summ\":500}],"
      "\"TotalSumm\":500,\"Change\":60}}";
  return Ask(sale, "\"Status\":\"Ok\"") ? 0 : 1;
}
