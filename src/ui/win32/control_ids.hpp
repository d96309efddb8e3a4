// The control ids and window classes of the DLL's windows: the views make their controls with them,
// and a test finds each control by them as an operator's click would reach it.
#pragma once

namespace quorvel::ui::win32 {

inline constexpr wchar_t kSettingsClass[] = L"Tolvane.Quorvel.Settings";
inline constexpr wchar_t kKeyboardClass[] = L"Tolvane.Quorvel.Keyboard";
inline constexpr wchar_t kRegistrationClass[] = L"Tolvane.Quorvel.Registration";
// The message boxes; their buttons carry IDOK, IDYES, IDNO and IDCANCEL.
inline constexpr wchar_t kMessageBoxClass[] = L"Tolvane.Quorvel.Box";

namespace id {
// The settings window. Each text field (in the order of forms::TField) has its edit, clear button,
// keyboard button and label at these bases plus its index.
inline constexpr int FieldEdit = 100;
inline constexpr int FieldClear = 120;
inline constexpr int FieldKey = 140;
inline constexpr int FieldLabel = 180;
inline constexpr int FindPos = 160;
inline constexpr int PaySystem = 161;
inline constexpr int RoundType = 162;
inline constexpr int ConnectionMethod = 163;
inline constexpr int PaymentSetting = 164;
inline constexpr int Nds = 165;
inline constexpr int KaspiRegister = 166;
inline constexpr int KaspiRefresh = 167;
inline constexpr int KaspiValidate = 168;
inline constexpr int CancelClient = 169;
inline constexpr int Test = 170;
inline constexpr int Save = 171;
inline constexpr int LibName = 172;
inline constexpr int KaspiState = 173;
inline constexpr int LabelNds = 174;

// The on-screen keyboard; the keys of a layout follow at their base plus their place in the layout.
inline constexpr int KeyboardText = 200;
inline constexpr int KeyboardLanguage = 201;
inline constexpr int KeyboardClose = 202;
inline constexpr int KeyboardAccept = 203;
inline constexpr int RussianKeys = 300;
inline constexpr int EnglishKeys = 400;

// The registration window.
inline constexpr int RegHead = 500;
inline constexpr int RegMain = 501;
inline constexpr int RegAdv = 502;
inline constexpr int RegCancel = 503;
inline constexpr int RegSend = 504;
inline constexpr int RegFetch = 505;

// A message box's text; its buttons are IDOK, IDYES, IDNO and IDCANCEL.
inline constexpr int BoxText = 600;
}  // namespace id

}  // namespace quorvel::ui::win32
