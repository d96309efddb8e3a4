/* A till's day under Wine: a Windows host in C that loads quorvel.dll and drives it through
 * Quorvel_Command alone, as a host in any language would, against quorvel-emulator on loopback.
 *   wine_host.exe DLL SERVICE_URL TERMINAL_ADDRESS CONTROL_URL PROFILE
 * PROFILE is the Windows folder (Cyrillic on purpose) that the user's documents are pointed at. The
 * checks are the ones the Linux build passes for the same cases. Under Wine the system's TLS accepts
 * any certificate, so nothing here (nor in the unit tests run under Wine) tests certificates.
 * Prints one line per check and "N passed, N failed" last; exits 1 on any failure. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
/* after windows.h */
#include <shellapi.h>
#include <winsock2.h>

typedef char*(__stdcall* CommandFn)(const char*);
typedef void(__stdcall* FreeFn)(char*);

static HMODULE plugin;
static CommandFn command;
static FreeFn release;
static int passed, failed;
static char control_host[64];
static int control_port;
static const wchar_t kSettingsKey[] = L"Software\\Tolvane\\API Quorvel";
static const wchar_t kShellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

static void check(int ok, const char* what, const char* detail) {
  if (ok) {
    ++passed;
    printf("ok - %s\n", what);
  } else {
    ++failed;
    printf("not ok - %s\n    %s\n", what, detail ? detail : "");
  }
  fflush(stdout);
}

static wchar_t* wide(const char* utf8) {
  static wchar_t buffer[4][1024];
  static int next;
  wchar_t* out = buffer[next++ % 4];
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out, 1024);
  return out;
}

/* One command; the answer, which the caller frees with free(). */
static char* run(const char* format, ...) {
  char request[8192];
  va_list args;
  va_start(args, format);
  vsnprintf(request, sizeof request, format, args);
  va_end(args);
  char* answer = command(request);
  char* copy = _strdup(answer ? answer : "(null)");
  if (answer) release(answer);
  return copy;
}

static int has(const char* answer, const char* text) {
  return strstr(answer, text) != NULL;
}

/* A command whose answer must hold every one of the texts given (NULL-terminated). */
static void expect(const char* what, const char* request, ...) {
  char* answer = run("%s", request);
  va_list texts;
  va_start(texts, request);
  int ok = 1;
  for (const char* text = va_arg(texts, const char*); text != NULL; text = va_arg(texts, const char*))
    ok = ok && has(answer, text);
  va_end(texts);
  check(ok, what, answer);
  free(answer);
}

/* POST body to the emulator's control endpoint; true on an HTTP 200 answer. */
static int control(const char* path, const char* body) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  struct sockaddr_in address = {0};
  address.sin_family = AF_INET;
  address.sin_port = htons((unsigned short)control_port);
  address.sin_addr.s_addr = inet_addr(control_host);
  if (s == INVALID_SOCKET || connect(s, (struct sockaddr*)&address, sizeof address) != 0) return 0;
  char request[2048];
  int length = snprintf(request, sizeof request,
                        "POST %s HTTP/1.1\r\nHost: %s\r\nContent-Type: application/json\r\n"
                        "Content-Length: %d\r\nConnection: close\r\n\r\n%s",
                        path, control_host, (int)strlen(body), body);
  send(s, request, length, 0);
  char reply[512] = {0};
  recv(s, reply, sizeof reply - 1, 0);
  closesocket(s);
  return strncmp(reply, "HTTP/1.1 200", 12) == 0;
}

static void set_documents(const wchar_t* folder) {
  HKEY key;
  RegCreateKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, NULL, 0, KEY_WRITE, NULL, &key, NULL);
  RegSetValueExW(key, L"Personal", 0, REG_EXPAND_SZ, (const BYTE*)folder, (DWORD)(wcslen(folder) + 1) * 2);
  RegCloseKey(key);
}

static int load(const wchar_t* dll) {
  plugin = LoadLibraryW(dll);
  if (!plugin) return 0;
  /* Through void (*)(void), which converts to any function pointer without a warning. */
  command = (CommandFn)(void (*)(void))GetProcAddress(plugin, "Quorvel_Command");
  release = (FreeFn)(void (*)(void))GetProcAddress(plugin, "Quorvel_Free");
  return command && release;
}

/* After FreeLibrary the DLL may stay while a body still runs; it must be gone within the limit. */
static int unloaded_within(DWORD milliseconds) {
  for (DWORD waited = 0; waited <= milliseconds; waited += 50) {
    if (GetModuleHandleW(L"quorvel.dll") == NULL) return 1;
    Sleep(50);
  }
  return 0;
}

static int file_exists(const wchar_t* path) {
  return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

static DWORD WINAPI interrupt_later(LPVOID unused) {
  (void)unused;
  Sleep(1500);
  char* answer = run("{\"command\":\"wait.interrupt\"}");
  free(answer);
  return 0;
}

static const char kSale[] =
    "{\"command\":\"check\",\"request\":{\"OperationType\":2,\"Product\":[{\"Name\":\"Молоко 3,2%% 1 л\","
    "\"Barcode\":\"4870001234567\",\"Units\":\"1\",\"Quantity\":2,\"Price\":450},{\"Name\":\"Хлеб "
    "пшеничный\","
    "\"Units\":\"1\",\"Quantity\":1,\"Price\":220}],\"Payment\":[{\"PaymentType\":0,\"Summ\":1200}],"
    "\"TotalSumm\":1200,\"Change\":80,\"UserName\":\"Кассир 1\"}}";

/* Another sale: the journal answers a repeat of a receipt whose fate is open by asking about it first,
   so a case about a receipt that never left needs one the service has not seen. */
static const char kOtherSale[] =
    "{\"command\":\"check\",\"request\":{\"OperationType\":2,\"Product\":[{\"Name\":\"Хлеб "
    "ржаной\",\"Units\":\"1\",\"Quantity\":1,\"Price\":300}],\"Payment\":[{\"PaymentType\":0,"
    "\"Summ\":300}],\"TotalSumm\":300,\"Change\":0,\"UserName\":\"Кассир 1\"}}";

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: wine_host DLL SERVICE_URL TERMINAL_ADDRESS CONTROL_URL PROFILE\n");
    return 2;
  }
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  wchar_t dll[MAX_PATH];
  wcscpy(dll, wide(argv[1]));
  const char* service = argv[2];
  const char* terminal = argv[3];
  sscanf(argv[4], "http://%63[^:]:%d", control_host, &control_port);
  wchar_t profile[MAX_PATH], blocked[MAX_PATH], documents[MAX_PATH], path[MAX_PATH];
  /* The narrow argv went through the ANSI code page, which has no Cyrillic: the wide command line. */
  int wide_count = 0;
  wchar_t** wide_args = CommandLineToArgvW(GetCommandLineW(), &wide_count);
  if (wide_args == NULL || wide_count != 6) return 2;
  wcscpy(profile, wide_args[5]);
  LocalFree(wide_args);
  _snwprintf(blocked, MAX_PATH, L"%ls\\Blocked", profile);
  _snwprintf(documents, MAX_PATH, L"%ls\\Documents", profile);
  CreateDirectoryW(profile, NULL);
  CreateDirectoryW(blocked, NULL);
  CreateDirectoryW(documents, NULL);

  /* 1. Documents where the log folder cannot be made (a file holds its name): operations go on. */
  _snwprintf(path, MAX_PATH, L"%ls\\Tolvane_logs", blocked);
  CloseHandle(CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL));
  set_documents(blocked);
  HKEY key;
  check(RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) == ERROR_FILE_NOT_FOUND,
        "no settings key before the first run", NULL);
  check(load(dll), "LoadLibrary and GetProcAddress of Quorvel_Command and Quorvel_Free", NULL);
  if (!plugin) return 1;
  expect("first run: a receipt answers the default failure, nothing sent", kSale, "\"Status\":\"Error\"",
         "Ошибка соединения!", "\"ErrorCode\":\"10005\"", NULL);
  check(RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) == ERROR_FILE_NOT_FOUND,
        "the first run made no settings key", NULL);

  const char* settings[][2] = {
      {"WEB", service},        {"PIN", terminal}, {"ZNK", "30001234"}, {"NAM", "ТОО «Тестовая организация»"},
      {"BIN", "123456789012"}, {"TOUT", "3000"},  {"SCN", "0"}};
  for (size_t i = 0; i < sizeof settings / sizeof settings[0]; ++i) {
    char* answer = run("{\"command\":\"settings.set\",\"name\":\"%s\",\"value\":\"%s\"}", settings[i][0],
                       settings[i][1]);
    check(has(answer, "\"ok\":true"), settings[i][0], answer);
    free(answer);
  }
  expect("the integrator key stored", "{\"command\":\"iak.set\",\"value\":\"wine-integrator-key\"}",
         "\"ok\":true", NULL);

  /* The settings are in the real registry, scrambled as hexadecimal text. */
  wchar_t value[512];
  DWORD type = 0, size = sizeof value;
  LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, L"WEB", RRF_RT_ANY, &type, value, &size);
  int hex = status == ERROR_SUCCESS && type == REG_SZ && size > 2;
  for (DWORD i = 0; hex && i + 1 < size / 2; ++i) hex = iswxdigit(value[i]) != 0;
  check(hex, "WEB is a REG_SZ of hexadecimal text under HKCU\\Software\\Tolvane\\API Quorvel", NULL);
  check(status == ERROR_SUCCESS && wcsstr(value, L"127.0.0.1") == NULL,
        "the service address is not stored plain", NULL);
  expect("the settings read back through the plug-in", "{\"command\":\"settings.get\",\"name\":\"NAM\"}",
         "ТОО «Тестовая организация»", NULL);
  expect("the log folder cannot be made: commands still answer", "{\"command\":\"token\",\"token\":\"wine\"}",
         "\"ok\":true", NULL);
  check(FreeLibrary(plugin) && unloaded_within(5000), "FreeLibrary with nothing running unloads at once",
        NULL);

  /* 2. The day, with the documents under a Cyrillic profile folder. */
  set_documents(documents);
  check(load(dll), "loaded again", NULL);
  if (!plugin) return 1;
  expect("system token", "{\"command\":\"token\",\"token\":\"wine-system-token\"}", "\"ok\":true", NULL);
  expect("registration started", "{\"command\":\"register.start\"}", "\"Status\":\"Ok\"", NULL);
  expect("tokens fetched (the emulator's manager approves at once)", "{\"command\":\"register.fetch\"}",
         "\"Status\":\"Ok\"", NULL);
  expect("connection check", "{\"command\":\"connect\"}", "\"Status\":\"Ok\"", NULL);
  expect("sale paid in cash", kSale, "\"Status\":\"Ok\"", "\"Check_number\"", NULL);
  expect("cash deposit", "{\"command\":\"cash\",\"operation\":1,\"sum\":5000,\"ext\":\"\"}",
         "\"Status\":\"Ok\"", NULL);
  expect("X report", "{\"command\":\"report\",\"report\":\"X\"}", "\"Status\":\"Ok\"",
         "ТОО «Тестовая организация»", NULL);

  /* A value of the wrong type reads as empty, as on Linux: TOUT as a DWORD gives the default. */
  DWORD number = 5000;
  RegSetKeyValueW(HKEY_CURRENT_USER, kSettingsKey, L"TOUT", REG_DWORD, &number, sizeof number);
  expect("a DWORD where a string belongs reads empty", "{\"command\":\"settings.get\",\"name\":\"TOUT\"}",
         "\"value\":\"\"", NULL);
  expect("and the operations go on", "{\"command\":\"report\",\"report\":\"X\"}", "\"Status\":\"Ok\"", NULL);
  expect("TOUT written again", "{\"command\":\"settings.set\",\"name\":\"TOUT\",\"value\":\"3000\"}",
         "\"ok\":true", NULL);

  /* The service dropping the connection after the receipt was sent: it may have been taken. */
  check(control("/control/script",
                "{\"role\":\"service\",\"kind\":\"close\",\"path\":\"/api/v1/receipt/create\"}"),
        "fault set: the service drops the receipt", NULL);
  expect("a dropped receipt answers 10006", kSale, "\"Status\":\"Error\"", "\"ErrorCode\":\"10006\"", NULL);
  control("/control/scripts/clear", "{}");

  /* The service refusing connections (nothing listens): the receipt never left. */
  char* answer = run("{\"command\":\"settings.set\",\"name\":\"WEB\",\"value\":\"http://127.0.0.1:9\"}");
  free(answer);
  expect("the dropped receipt again is asked about first; no answer: 10006 again", kSale,
         "\"ErrorCode\":\"10006\"", NULL);
  expect("a refused connection answers 10005", kOtherSale, "\"Status\":\"Error\"", "\"ErrorCode\":\"10005\"",
         NULL);
  answer = run("{\"command\":\"settings.set\",\"name\":\"WEB\",\"value\":\"%s\"}", service);
  free(answer);
  expect("Z report closes the shift", "{\"command\":\"report\",\"report\":\"Z\"}", "\"Status\":\"Ok\"", NULL);

  _snwprintf(path, MAX_PATH, L"%ls\\Tolvane_logs", documents);
  check(file_exists(path), "the API log folder is in the Cyrillic documents folder", NULL);

  /* 3. Unloading with a receipt still polling: the status answers hang for 4 s each. */
  check(
      control("/control/script",
              "{\"role\":\"service\",\"kind\":\"hang\",\"delay_ms\":4000,\"path\":\"/api/v1/receipt/status\","
              "\"times\":2}"),
      "fault set: the receipt's status hangs", NULL);
  HANDLE interrupter = CreateThread(NULL, 0, interrupt_later, NULL, 0, NULL);
  expect("a receipt whose wait is given up answers 10006", kSale, "\"ErrorCode\":\"10006\"",
         "Ожидание прервано", NULL);
  WaitForSingleObject(interrupter, INFINITE);
  CloseHandle(interrupter);
  DWORD started = GetTickCount();
  check(FreeLibrary(plugin), "FreeLibrary while the receipt polls returns", NULL);
  check(GetTickCount() - started < 1000, "and does not wait for the receipt", NULL);
  check(GetModuleHandleW(L"quorvel.dll") != NULL, "the DLL stays while the receipt's thread runs", NULL);
  check(unloaded_within(30000), "the DLL goes once the receipt's thread ends", NULL);

  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
