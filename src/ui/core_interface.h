/* The one interface between libquorvel.so and its windows module, libquorvel-qt.so. The library fills a
 * table of its services and hands it to the module's one entry when it loads the module; the module
 * answers with a table of its own. Nothing else links the two: the library exports only its C entry
 * points, and the module finds nothing of the library by name.
 *
 * Only C crosses: UTF-8 texts with their sizes (valid for the call that carries them), opaque handles,
 * and callbacks with a context pointer. No exception crosses either way: a service that can fail
 * returns QUORVEL_FAILED and has told its reply why. Each side checks the other's table by its size and
 * version before it uses it; a change to a table's layout or meaning changes the version. */
#ifndef QUORVEL_UI_CORE_INTERFACE_H
#define QUORVEL_UI_CORE_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QUORVEL_CORE_INTERFACE_VERSION 1u
#define QUORVEL_MODULE_INTERFACE_VERSION 1u

/* The module's one export. */
#define QUORVEL_WINDOWS_MODULE_ENTRY "quorvel_qt_module_attach"

enum {
  QUORVEL_FAILED = -1,
  QUORVEL_OK = 0,
  /* Answers of questions. */
  QUORVEL_ANSWER_YES = 0,
  QUORVEL_ANSWER_NO = 1,
  QUORVEL_ANSWER_CANCEL = 2,
  /* Ends of background work waited for. */
  QUORVEL_WAIT_GIVEN_UP = 0,
  QUORVEL_WAIT_ENDED = 1,
  QUORVEL_WAIT_REFUSED = 2
};

/* The client's steps that run on the terminal or the service and answer a login result. */
enum {
  QUORVEL_STEP_DISCOVER_POS = 0,
  QUORVEL_STEP_REFRESH = 1,
  QUORVEL_STEP_VALIDATE_SYSTEM_TOKEN = 2,
  QUORVEL_STEP_REGISTER_START = 3,
  QUORVEL_STEP_REGISTER_FETCH = 4
};

typedef struct quorvel_text {
  const char* data;
  size_t size;
} quorvel_text;

/* The settings in use, member by member as the data model declares them. */
typedef struct quorvel_login {
  quorvel_text Login, Password, ZNK, URL, Pin, PyS, Name, Bin, Timeout, NspCash, NspCard, RoundType,
      ConnectionMethod, UseNds, PaymentSetting;
} quorvel_login;

/* The answer of a login or a terminal step. */
typedef struct quorvel_login_result {
  quorvel_text Status, ErrorMessage, Token, Json;
} quorvel_login_result;

/* Where a service puts what it answers; members a service does not use may be null. */
typedef struct quorvel_reply {
  void* context;
  void (*text)(void* context, quorvel_text text);
  void (*login)(void* context, const quorvel_login* login);
  void (*result)(void* context, const quorvel_login_result* result);
  /* The failure, as "TypeName: message" splits it. */
  void (*failure)(void* context, quorvel_text type_name, quorvel_text message);
} quorvel_reply;

/* Work handed to the library to run on a thread of its own: run is called at most once, then release
 * exactly once, whether the work ran or not. run must not unwind. */
typedef struct quorvel_work {
  void* context;
  void (*run)(void* context);
  void (*release)(void* context);
} quorvel_work;

/* The library's completion of the operation being waited for. */
typedef struct quorvel_completion quorvel_completion;
/* The library's runner of the settings window's background work, handed to the window it opens. */
typedef struct quorvel_runner quorvel_runner;

/* The module's operator interface: message boxes, questions and the wait window. The library keeps a
 * copy of the table and calls release once nobody holds it any more. */
typedef struct quorvel_operator_interface {
  void* context;
  void (*release)(void* context);
  void (*show_info)(void* context, quorvel_text text);
  void (*show_message)(void* context, quorvel_text text);
  /* QUORVEL_ANSWER_YES or QUORVEL_ANSWER_NO. */
  int (*ask_yes_no)(void* context, quorvel_text text);
  /* QUORVEL_ANSWER_YES, _NO or _CANCEL. */
  int (*ask_yes_no_cancel)(void* context, quorvel_text text);
  /* Returns once done is set, the wait is given up or woken; the library then looks again. */
  void (*run_wait)(void* context, quorvel_completion* done, int32_t close_after_seconds);
} quorvel_operator_interface;

/* The module's settings window, as the configuration exports open it. */
typedef struct quorvel_settings_window {
  void* context;
  void (*release)(void* context);
  /* Shows the window modally; 1 when it was shown, 0 when none could be. The window owns runner and
   * lets it go with runner_release, shown or not. */
  int (*show_modal)(void* context, quorvel_runner* runner);
} quorvel_settings_window;

/* What the library offers its windows module. */
typedef struct quorvel_core_interface {
  uint32_t size; /* sizeof(quorvel_core_interface) as the library was built */
  uint32_t version;

  /* The process-wide operator interface. Installing copies the table; null puts the headless one back. */
  int (*set_operator_interface)(const quorvel_operator_interface* ui, const quorvel_reply* reply);
  int (*show_info)(quorvel_text text, const quorvel_reply* reply);
  int (*show_message)(quorvel_text text, const quorvel_reply* reply);
  int (*ask_yes_no)(quorvel_text text, const quorvel_reply* reply);
  int (*ask_yes_no_cancel)(quorvel_text text, const quorvel_reply* reply);

  /* The wait. A completion is the library's and valid while run_wait runs. The listener is called on
   * the thread that sets or wakes the completion and may only post; after it is replaced (null drops
   * it) it is neither running nor called again. */
  int (*completion_is_set)(quorvel_completion* done);
  void (*completion_set_listener)(quorvel_completion* done, void (*listener)(void* context), void* context);
  /* Nonzero when the running wait was given up. */
  int (*wait_given_up)(void);
  /* The close button of the wait window: nonzero when a wait was running. */
  int (*interrupt_wait)(void);

  /* The settings window the configuration exports open. Installing copies the table; null: none. */
  int (*set_settings_window)(const quorvel_settings_window* window, const quorvel_reply* reply);

  /* The settings window's background work. Each takes the work whatever it answers. run answers
   * QUORVEL_WAIT_ENDED or _GIVEN_UP; run_alone also _REFUSED, while another operation runs or waits. */
  int (*runner_start)(quorvel_runner* runner, quorvel_work work, const quorvel_reply* reply);
  int (*runner_run)(quorvel_runner* runner, quorvel_work work, const quorvel_reply* reply);
  int (*runner_run_alone)(quorvel_runner* runner, quorvel_work work, const quorvel_reply* reply);
  void (*runner_release)(quorvel_runner* runner);

  /* The client's operations; the background ones hold the client for their whole run. Results go to
   * reply->result, texts to reply->text. */
  int (*client_login)(const quorvel_login* login, const quorvel_reply* reply);
  int (*client_step)(int step, const quorvel_reply* reply);
  int (*client_reg_pending)(const quorvel_reply* reply);
  int (*client_reg_cancel)(const quorvel_reply* reply);
  /* 1 or 0. */
  int (*client_registered)(const quorvel_reply* reply);
  /* 1 with the state line given, 0 while a background step holds the client. */
  int (*client_state)(const quorvel_reply* reply);

  /* The settings in use: read (to reply->login), replaced, or changed in one step under their lock:
   * change gets them in value and may point value's members at texts of its own, valid until
   * login_update returns, which are then taken. */
  int (*login_get)(const quorvel_reply* reply);
  int (*login_set)(const quorvel_login* login, const quorvel_reply* reply);
  int (*login_update)(void (*change)(void* context, quorvel_login* value), void* context,
                      const quorvel_reply* reply);

  /* The per-user store. write and save answer 1 when the store took the values, else 0. */
  int (*setting_read)(quorvel_text name, const quorvel_reply* reply);
  int (*setting_write)(quorvel_text name, quorvel_text value, const quorvel_reply* reply);
  int (*settings_save)(const quorvel_login* values, const quorvel_reply* reply);

  /* Notes that never fail: a line of the settings log, a toolkit message in the API log. */
  void (*log_settings)(quorvel_text event, quorvel_text znk, quorvel_text pin, quorvel_text name,
                       quorvel_text bin, quorvel_text url);
  void (*log_toolkit)(quorvel_text detail, quorvel_text message);
} quorvel_core_interface;

/* What the module answers the library. */
typedef struct quorvel_module_interface {
  uint32_t size; /* sizeof(quorvel_module_interface) as the module was built */
  uint32_t version;
  /* Takes the module's windows away again: the headless interface back. Once; safe to call again. */
  void (*uninstall)(void);
} quorvel_module_interface;

/* The module's entry: checks core's table, keeps it for the life of the module, installs its windows when
 * the environment allows them, and answers its own table; null when core's table does not fit. */
typedef const quorvel_module_interface* (*quorvel_module_attach)(const quorvel_core_interface* core);

#ifdef __cplusplus
}
#endif

#endif
