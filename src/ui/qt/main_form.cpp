/*
 * Builds the settings dialog row by row and keeps it in step with a presenter. Edits, switches and
 * clicks travel from the widgets' signals into presenter_, which works back through the
 * IMainFormView overrides: Render copies a whole state into the widgets, FitHeight sizes the
 * window to the rows left showing, and others open dialogs or close the form. rendering_ breaks
 * the loop between the two directions. The constructor creates every widget before it calls
 * FormCreate, and rows_layout_ has to point at the right layout before each AddRow.
 */
#include "ui/qt/main_form.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <functional>

#include "ui/qt/form_dialogs.hpp"
#include "ui/qt/kaspi_reg_form.hpp"
#include "ui/qt/virtual_keyboard.hpp"
#include "ui/qt/widgets.hpp"

namespace quorvel::ui::qt {
namespace {

using forms::TField;

// The height is only a starting value: FitHeight may replace it, and uses it as the work area when
// no screen is known. The width stays the same throughout.
constexpr int kWidth = 590, kHeight = 768, kBorder = 1;
constexpr int kPanelMargin = 8, kRowSpacing = 6;
// A field row of 76 holds margins of 4 and 6, a gap of 2 and an input line of 40, which leaves 24
// for the label above it.
constexpr int kFieldRowHeight = 76, kButtonSide = 40;
const QColor kLabelColour(0x50, 0x79, 0xAA);
const QColor kRowColour(0xE5, 0xE7, 0xEB);
const QColor kPanelColour(0xF3, 0xF4, 0xF6);
const QColor kCancelColour(0xFF, 0x74, 0x6C);
const QColor kTestColour(0x62, 0x8C, 0xBE);
const QColor kSaveColour(0x12, 0xCB, 0x67);
const QColor kSwitchOff(0xB8, 0xBE, 0xC8);

// What FieldCell needs to build one field. The first four strings become object names and are read
// as Latin-1; Caption holds Cyrillic and has to be read as UTF-8. For Znk, Pin and Pas the caption
// is only a first text, since Render replaces it from the state.
struct TFieldNames {
  const char* Edit;
  const char* Clear;
  const char* Key;
  const char* Label;
  const char* Caption;
  bool DigitsOnly;
};

// In the order of TField.
constexpr std::array<TFieldNames, forms::kFieldCount> kFieldNames = {{
    {"edt_tel", "btn_ClearLog", "btn_KeyLog", "LabelLogin", "Логин:", false},
    {"edt_pas", "btn_ClearPas", "btn_KeyPas", "LabelPas", "Пароль:", false},
    {"edt_znk", "btn_ClearZNK", "btn_KeyZnk", "LabelZnk", "ЗНК:", false},
    {"edt_web", "btn_ClearWEB", "btn_KeyWeb", "Label1", "WEB адрес:", false},
    {"edt_pin", "btn_ClearPin", "btn_KeyPin", "LabelPin", "Пин код:", false},
    {"edt_name", "btn_ClearName", "btn_KeyName", "LabelName", "Наименование юр. лица:", false},
    {"edt_bin", "btn_ClearBin", "btn_KeyBin", "LabelBin", "ИИН/БИН:", false},
    {"edt_tout", "btn_ClearTout", "btn_KeyTout", "Label5", "Время ожидания (таймаут)", true},
    {"edt_NspCash", "btn_ClearNspCash", "btn_KeyNspCash", "LabelNspCash", "НСП (Наличный расчет)", true},
    {"edt_NspCard", "btn_ClearNspCard", "btn_KeyNspCard", "LabelNspCard", "НСП (Безналичный расчет)", true},
}};

QLabel* MakeLabel(const char* Name, const QString& Caption, QWidget* Parent) {
  auto* label = new QLabel(Caption, Parent);
  label->setObjectName(QString::fromLatin1(Name));
  label->setFont(PluginFont("Segoe UI", 17));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, kLabelColour);
  label->setPalette(palette);
  return label;
}

// The widget's class name becomes the selector, so "QLineEdit" gives a rule starting "QLineEdit {"
// that applies to widgets of that class only.
QString InputStyle(const char* Widget) {
  return QStringLiteral(
             "%1 { background: white; color: #1f2937; border: 1px solid #c3c8d0; padding: 0 6px; }")
      .arg(QLatin1String(Widget));
}

QPushButton* SmallButton(const char* Name, const QString& Glyph, const QColor& Face, const QColor& Text,
                         QWidget* Parent) {
  QPushButton* button = MakeTouchButton(Glyph, Parent, Face, Text);
  button->setObjectName(QString::fromLatin1(Name));
  button->setFixedSize(kButtonSide, kButtonSide);
  button->setFont(PluginFont("Segoe UI", 20, true));
  return button;
}

// A button of a bar, sharing the bar's width with the others.
QPushButton* BarButton(const char* Name, const char* Caption, const QColor& Face, QHBoxLayout& Bar,
                       int Height, int PixelSize) {
  // The parent comes from the layout, so Bar must already be installed on a widget when this is
  // called.
  QPushButton* button = MakeTouchButton(QString::fromUtf8(Caption), Bar.parentWidget(), Face);
  button->setObjectName(QString::fromLatin1(Name));
  button->setFixedHeight(Height);
  button->setFont(PluginFont("Segoe UI", PixelSize, true));
  // Equal stretch shares the width among the visible buttons; when Render hides one, the others
  // take over its room.
  Bar.addWidget(button, 1);
  return button;
}

// Leaves an unchanged text alone, because setText would move the cursor away from where the
// operator is typing. A real change still emits textChanged, so it is rendering_, and not this
// function, that keeps it from counting as an edit.
void SetTextQuietly(QLineEdit& Edit, const QString& Text) {
  if (Edit.text() == Text) return;
  Edit.setText(Text);
  // A long name shows its beginning, not its end.
  Edit.setCursorPosition(0);
}

}  // namespace

// client_ and runner_ take copies before the parameters are moved into presenter_; they are
// declared ahead of it, so they are initialised first. The form needs its own copies later to open
// the registration window.
TUMainForm::TUMainForm(std::shared_ptr<forms::IFormClient> Client,
                       std::shared_ptr<forms::IBackgroundRunner> Runner, QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::FramelessWindowHint),
      client_(Client),
      runner_(Runner),
      presenter_(*this, std::move(Client), std::move(Runner)) {
  setObjectName(QStringLiteral("UMainForm"));
  setFixedSize(kWidth, kHeight);
  SetBackground(*this, kLabelColour);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(kBorder, kBorder, kBorder, kBorder);
  main_panel_ = new QWidget(this);
  main_panel_->setObjectName(QStringLiteral("PanelMain"));
  SetBackground(*main_panel_, kPanelColour);
  outer->addWidget(main_panel_);
  auto* layout = new QVBoxLayout(main_panel_);
  layout->setContentsMargins(kPanelMargin, kPanelMargin, kPanelMargin, kPanelMargin);
  layout->setSpacing(kRowSpacing);
  // The rows from the top scroll when a short screen leaves them less room than they need; the library's
  // name and the footer stay at the bottom.
  auto* scroll = new QScrollArea(main_panel_);
  scroll->setObjectName(QStringLiteral("ScrollRows"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* top = new QWidget(scroll);
  SetBackground(*top, kPanelColour);
  auto* top_layout = new QVBoxLayout(top);
  top_layout->setContentsMargins(0, 0, 0, 0);
  top_layout->setSpacing(kRowSpacing);
  scroll->setWidget(top);
  layout->addWidget(scroll, 1);
  // From here AddRow fills the scrolled part, until rows_layout_ is switched to the main panel's
  // own layout for the two bottom rows.
  rows_layout_ = top_layout;

  // Login and password (hidden here).
  login_row_ = HalvesRow("PanelLogPas", FieldCell(TField::Tel, nullptr), FieldCell(TField::Pas, nullptr));
  fields_[Index(TField::Pas)].Edit->setEchoMode(QLineEdit::Password);
  // Terminal ID, service address, terminal address with the search.
  FieldCell(TField::Znk, AddRow("PanelZnk", kFieldRowHeight));
  FieldCell(TField::Web, AddRow("PanelWeb", kFieldRowHeight));
  fields_[Index(TField::Web)].Edit->setToolTip(ToQt(forms::kServiceUrlHint));
  // This row is made before its cell because the search button needs a parent; FieldCell then lays
  // out the same widget and puts the button between the edit and its key button.
  QWidget* pin_row = AddRow("PanelPin", kFieldRowHeight);
  find_pos_ = MakeTouchButton(QString(), pin_row, kTestColour);
  find_pos_->setObjectName(QStringLiteral("btn_FindPos"));
  find_pos_->setFixedSize(150, kButtonSide);
  find_pos_->setFont(PluginFont("Segoe UI", 15, true));
  FieldCell(TField::Pin, pin_row, find_pos_);
  // Organisation.
  HalvesRow("PanelOrg", FieldCell(TField::Name, nullptr), FieldCell(TField::Bin, nullptr));
  // The BIN's twelve digits need less room than a name.
  fields_[Index(TField::Bin)].Cell->setFixedWidth(264);
  // Payment system and rounding (hidden here).
  pay_system_ = new QComboBox(this);
  pay_system_->setObjectName(QStringLiteral("cb_PaySystem"));
  pay_system_->setEditable(true);
  // The lists are filled before any signal is connected: the first item added to an empty combo
  // box changes its current index, which would otherwise reach the presenter as a choice.
  for (const std::string_view item : forms::PaySystems()) pay_system_->addItem(ToQt(item));
  payment_setting_ = SmallButton("btn_PaymentSetting", QStringLiteral("…"), kTestColour, Qt::white, this);
  round_type_ = new QComboBox(this);
  round_type_->setObjectName(QStringLiteral("cb_RoundType"));
  for (const std::string_view item : forms::kRoundTypes) round_type_->addItem(ToQt(item));
  payment_row_ = HalvesRow(
      "Panel3", ComboCell("LabelPaymentSystem", "Терминал:", pay_system_, nullptr, payment_setting_),
      ComboCell("LabelRoundType", "Тип округления:", round_type_, nullptr));
  // Time-out and connection method; the second half is hidden here.
  connection_ = new QComboBox(this);
  connection_->setObjectName(QStringLiteral("cb_ConnectionMethod"));
  for (const std::string_view item : forms::kConnectionMethods) connection_->addItem(ToQt(item));
  connection_half_ = ComboCell("Label2", "Способ подключения:", connection_, nullptr);
  connection_half_->setObjectName(QStringLiteral("PanelConnectionMetod"));
  HalvesRow("PanelTimeout", FieldCell(TField::Tout, nullptr), connection_half_);
  // НСП (hidden here).
  nsp_row_ = HalvesRow("PanelNSP", FieldCell(TField::NspCash, nullptr), FieldCell(TField::NspCard, nullptr));

  // VAT: a switch reading "Да" or "Нет".
  QWidget* nds_row = AddRow("PanelNds", 52);
  auto* nds_layout = new QHBoxLayout(nds_row);
  nds_layout->setContentsMargins(8, 0, 8, 0);
  nds_layout->addWidget(MakeLabel("LabelNds", QStringLiteral("Передавать НДС"), nds_row));
  nds_layout->addStretch(1);
  nds_ = new QPushButton(nds_row);
  nds_->setObjectName(QStringLiteral("SwitchNds"));
  nds_->setCheckable(true);
  nds_->setFocusPolicy(Qt::NoFocus);
  nds_->setCursor(Qt::PointingHandCursor);
  nds_->setFixedSize(96, 36);
  nds_->setFont(PluginFont("Segoe UI", 17, true));
  nds_layout->addWidget(nds_);
  // ShowNds runs for every toggle, also one caused by Render, so the face follows the state; only
  // the operator's own toggles go on to the presenter.
  connect(nds_, &QPushButton::toggled, this, [this](bool On) {
    ShowNds(On);
    if (!rendering_) presenter_.SetNds(On);
  });
  // A new button is already unchecked, so no toggled signal would come to give it its first text
  // and colour.
  ShowNds(false);

  // Integration: the button bar and the state line under it.
  QWidget* kaspi_row = AddRow("PanelKaspi", 108);
  auto* kaspi_layout = new QVBoxLayout(kaspi_row);
  kaspi_layout->setContentsMargins(8, 8, 8, 4);
  kaspi_layout->setSpacing(4);
  auto* bar = new QWidget(kaspi_row);
  bar->setObjectName(QStringLiteral("Panel7"));
  auto* bar_layout = new QHBoxLayout(bar);
  bar_layout->setContentsMargins(0, 0, 0, 0);
  bar_layout->setSpacing(6);
  register_ = BarButton("btn_KaspiRegister", "Регистрация", kTestColour, *bar_layout, kButtonSide, 17);
  refresh_ = BarButton("btn_KaspiRefresh", "Обновить токены", kTestColour, *bar_layout, kButtonSide, 17);
  validate_ = BarButton("btn_KaspiValidate", "Проверить токен", kTestColour, *bar_layout, kButtonSide, 17);
  kaspi_layout->addWidget(bar);
  // Of the row's 108, margins of 8 and 4, the bar of 40 and a gap of 4 leave 52 for this text,
  // which is why it wraps and is aligned to the top.
  kaspi_state_ = MakeLabel("LabelKaspiState", QString(), kaspi_row);
  kaspi_state_->setWordWrap(true);
  kaspi_state_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  kaspi_state_->setFont(PluginFont("Segoe UI", 15));
  kaspi_layout->addWidget(kaspi_state_, 1);

  // Takes up spare height below the last row, so the fixed-height rows stay together at the top.
  top_layout->addStretch(1);
  // At the bottom: the library's name and the footer.
  rows_layout_ = layout;
  QWidget* lib_row = AddRow("PanelLibName", 24);
  SetBackground(*lib_row, kPanelColour);
  auto* lib_layout = new QHBoxLayout(lib_row);
  lib_layout->setContentsMargins(0, 0, 0, 0);
  lib_name_ = MakeLabel("LibName", QString(), lib_row);
  lib_name_->setAlignment(Qt::AlignCenter);
  lib_layout->addWidget(lib_name_);
  QWidget* footer = AddRow("PanelFooter", 56);
  SetBackground(*footer, kPanelColour);
  auto* footer_layout = new QHBoxLayout(footer);
  footer_layout->setContentsMargins(0, 0, 0, 0);
  footer_layout->setSpacing(8);
  cancel_ = BarButton("btn_cancel_client", "Отмена", kCancelColour, *footer_layout, 56, 19);
  test_ = BarButton("btn_test", "Тест", kTestColour, *footer_layout, 56, 19);
  save_ = BarButton("btn_save", "Сохранить", kSaveColour, *footer_layout, 56, 19);

  using TPresenter = forms::TMainFormPresenter;
  // Connects a button to a presenter action. Action is captured by value because the connection
  // outlives this constructor; a plain member function such as btn_testClick fits too, as
  // std::function calls it on the presenter passed in.
  auto forward = [this](QPushButton* Button, std::function<void(TPresenter&)> Action) {
    connect(Button, &QPushButton::clicked, this, [this, Action] { Guarded([&] { Action(presenter_); }); });
  };
  // field is a fresh constant in each pass and is copied into the lambdas, so each widget keeps
  // reporting its own field after the loop has ended.
  for (size_t i = 0; i < forms::kFieldCount; ++i) {
    const TField field = static_cast<TField>(i);
    connect(fields_[i].Edit, &QLineEdit::textChanged, this, [this, field](const QString& Text) {
      if (!rendering_) Guarded([&] { presenter_.SetField(field, FromQt(Text)); });
    });
    forward(fields_[i].Clear, [field](TPresenter& p) { p.ClearClick(field); });
    forward(fields_[i].Key, [field](TPresenter& p) { p.KeyClick(field); });
  }
  connect(pay_system_, &QComboBox::currentTextChanged, this, [this](const QString& Text) {
    if (!rendering_) Guarded([&] { presenter_.SetPaySystem(FromQt(Text)); });
  });
  connect(round_type_, &QComboBox::currentIndexChanged, this, [this](int Index) {
    if (!rendering_) presenter_.SetRoundType(Index);
  });
  connect(connection_, &QComboBox::currentIndexChanged, this, [this](int Index) {
    if (!rendering_) presenter_.SetConnectionMethod(Index);
  });
  // The payment-settings button has nothing to do in this plug-in.
  connect(payment_setting_, &QPushButton::clicked, this, [] {});
  forward(find_pos_, &TPresenter::btn_FindPosClick);
  forward(register_, &TPresenter::btn_KaspiRegisterClick);
  forward(refresh_, &TPresenter::btn_KaspiRefreshClick);
  forward(validate_, &TPresenter::btn_KaspiValidateClick);
  forward(cancel_, &TPresenter::btn_cancel_clientClick);
  forward(test_, &TPresenter::btn_testClick);
  forward(save_, &TPresenter::btn_saveClick);

  // Comes last because the presenter holds this form as its view, and several widget pointers have
  // no value until the code above sets them.
  presenter_.FormCreate();
}

// Adds a fixed-height row to whichever layout rows_layout_ points at and records it in rows_. The
// fixed height also becomes the row's minimumHeight, the figure FitHeight adds up, so a row put in
// by other means would be left out of the window's height.
QWidget* TUMainForm::AddRow(const char* Name, int Height) {
  auto* row = new QWidget(rows_layout_->parentWidget());
  row->setObjectName(QString::fromLatin1(Name));
  row->setFixedHeight(Height);
  SetBackground(*row, kRowColour);
  rows_layout_->addWidget(row);
  rows_.push_back(row);
  return row;
}

// Builds label, edit and buttons for one field and stores them in fields_, so it must run once for
// each TField before Render or the signal connections use that entry. With a Row, the row itself
// becomes the cell; with nullptr, a new cell is made under the window for HalvesRow to move into
// place.
QWidget* TUMainForm::FieldCell(TField Field, QWidget* Row, QPushButton* Extra) {
  const TFieldNames& names = kFieldNames[Index(Field)];
  QWidget* cell = Row != nullptr ? Row : new QWidget(this);
  auto* layout = new QVBoxLayout(cell);
  layout->setContentsMargins(8, 4, 8, 6);
  layout->setSpacing(2);
  TFieldControls& controls = fields_[Index(Field)];
  controls.Cell = cell;
  controls.Label = MakeLabel(names.Label, QString::fromUtf8(names.Caption), cell);
  layout->addWidget(controls.Label);
  auto* line = new QHBoxLayout();
  line->setSpacing(4);
  controls.Edit = new QLineEdit(cell);
  controls.Edit->setObjectName(QString::fromLatin1(names.Edit));
  controls.Edit->setFixedHeight(kButtonSide);
  controls.Edit->setFont(PluginFont("Segoe UI", 18));
  controls.Edit->setStyleSheet(InputStyle("QLineEdit"));
  // The pattern accepts digits of any number and also an empty field: "30" can be typed, "3a"
  // cannot. It restrains typing only; text set from code, as Render does, is not checked.
  if (names.DigitsOnly)
    controls.Edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), cell));
  line->addWidget(controls.Edit, 1);
  if (Extra != nullptr) line->addWidget(Extra);
  controls.Key = SmallButton(names.Key, QStringLiteral("⌨"), kTestColour, Qt::white, cell);
  controls.Clear =
      SmallButton(names.Clear, QStringLiteral("✕"), QColor(0xC9, 0xCE, 0xD6), QColor(0x37, 0x41, 0x51), cell);
  line->addWidget(controls.Key);
  line->addWidget(controls.Clear);
  layout->addLayout(line);
  return cell;
}

// The counterpart of FieldCell for a combo box the caller has already created and filled. Nothing
// is stored in fields_, so the caller keeps the pointers it needs.
QWidget* TUMainForm::ComboCell(const char* LabelName, const char* Caption, QComboBox* Combo, QWidget* Row,
                               QPushButton* Extra) {
  QWidget* cell = Row != nullptr ? Row : new QWidget(this);
  auto* layout = new QVBoxLayout(cell);
  layout->setContentsMargins(8, 4, 8, 6);
  layout->setSpacing(2);
  layout->addWidget(MakeLabel(LabelName, QString::fromUtf8(Caption), cell));
  auto* line = new QHBoxLayout();
  line->setSpacing(4);
  // The combo box, and Extra below, were created as children of the window; they move into the
  // cell so that they are shown, hidden and destroyed with it.
  Combo->setParent(cell);
  Combo->setFixedHeight(kButtonSide);
  Combo->setFont(PluginFont("Segoe UI", 18));
  line->addWidget(Combo, 1);
  if (Extra != nullptr) {
    Extra->setParent(cell);
    line->addWidget(Extra);
  }
  layout->addLayout(line);
  return cell;
}

QWidget* TUMainForm::HalvesRow(const char* Name, QWidget* Left, QWidget* Right) {
  QWidget* row = AddRow(Name, kFieldRowHeight);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Both halves have the same stretch, so a row 572 wide gives 286 to each. A fixed width
  // overrides this: with the BIN cell at 264, the name gets 308. A hidden half leaves the whole
  // row to the other.
  for (QWidget* half : {Left, Right}) {
    half->setParent(row);
    layout->addWidget(half, 1);
  }
  return row;
}

// Sets only the look, never the checked state or the presenter's value. The radius of 18 is half
// the button's height of 36, which makes the ends round, and the border is a darker shade of the
// face.
void TUMainForm::ShowNds(bool On) {
  nds_->setText(On ? QStringLiteral("Да") : QStringLiteral("Нет"));
  const QColor face = On ? kSaveColour : kSwitchOff;
  nds_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: 1px solid %2; "
                                     "border-radius: 18px; }")
                          .arg(face.name(), face.darker(120).name()));
}

// shown_ is not reset, so FormShow runs once in the life of the form, even if it is hidden and
// shown again. Centring follows it, so that a height FitHeight has set by then is taken into
// account.
void TUMainForm::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  if (shown_) return;
  shown_ = true;
  Guarded([this] { presenter_.FormShow(); });
  CentreOnScreen(*this);
}

// Copies the whole state each time, with no record of what changed. Every setter that can emit a
// change signal has to stay between the two rendering_ assignments.
void TUMainForm::Render(const forms::TMainFormState& State) {
  rendering_ = true;
  for (size_t i = 0; i < forms::kFieldCount; ++i) SetTextQuietly(*fields_[i].Edit, ToQt(State.Fields[i]));
  // The box is editable, so it gets the same treatment as the edits: an equal text is not written
  // again and the cursor stays where it is.
  if (pay_system_->currentText() != ToQt(State.PaySystem)) pay_system_->setCurrentText(ToQt(State.PaySystem));
  round_type_->setCurrentIndex(State.RoundType);
  connection_->setCurrentIndex(State.ConnectionMethod);
  nds_->setChecked(State.Nds);
  ShowNds(State.Nds);
  if (!State.Caption.empty()) setWindowTitle(ToQt(State.Caption));
  lib_name_->setText(ToQt(State.LibName));
  fields_[Index(TField::Znk)].Label->setText(ToQt(State.LabelZnk));
  fields_[Index(TField::Pin)].Label->setText(ToQt(State.LabelPin));
  fields_[Index(TField::Pas)].Label->setText(ToQt(State.LabelPas));
  find_pos_->setText(ToQt(State.FindPos));
  kaspi_state_->setText(ToQt(State.KaspiState).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  login_row_->setVisible(State.LoginRowVisible);
  payment_row_->setVisible(State.PaymentRowVisible);
  // Hides only one half; the time-out beside it then spreads over the row, and the row still
  // counts in FitHeight.
  connection_half_->setVisible(State.ConnectionMethodVisible);
  nsp_row_->setVisible(State.NspRowVisible);
  refresh_->setVisible(State.KaspiRefreshVisible);
  validate_->setVisible(State.KaspiValidateVisible);
  payment_setting_->setVisible(State.PaymentSettingVisible);
  // An early return added above this line would leave rendering_ set, and later edits would no
  // longer reach the presenter.
  rendering_ = false;
}

// With the login, payment and НСП rows hidden, nine rows remain: five of 76, then 52, 108, 24 and
// 56, together 620. Margins of 16 and eight gaps of 6 bring that to 684. Render has to set the
// visibility first, as the sum depends on it.
void TUMainForm::FitHeight() {
  // The rows the operator sees, with the panel's margins and the gaps between them.
  const QMargins margins = main_panel_->layout()->contentsMargins();
  int rows = margins.top() + margins.bottom();
  int shown = 0;
  for (const QWidget* row : rows_) {
    // isHidden() tells whether the row itself was hidden, not whether it is on screen, so the sum
    // is also right before the window is shown.
    if (row->isHidden()) continue;
    rows += row->minimumHeight();
    ++shown;
  }
  if (shown > 1) rows += (shown - 1) * kRowSpacing;
  // Prefers the screen the window is on, then the primary one; with neither, kHeight stands in for
  // the work area.
  const QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
  const int work_area = screen != nullptr ? screen->availableGeometry().height() : kHeight;
  // The window's own border, one above and one below, is passed apart from the rows. An empty
  // result leaves the present size as it is.
  if (const std::optional<int> fitted = forms::FitClientHeight(rows, 2 * kBorder, work_area, height()))
    setFixedSize(kWidth, *fitted);
}

std::optional<std::string> TUMainForm::VirtualKeyboardInput() {
  // The qualified name is needed: inside the class, the plain one finds this member, which takes
  // no argument, and hides the free function.
  return ui::qt::VirtualKeyboardInput(this);
}

void TUMainForm::ShowKaspiRegForm() {
  // Shares this form's client and runner with the registration window and makes this window its
  // parent.
  ui::qt::ShowKaspiRegForm(client_, runner_, this);
}

void TUMainForm::Close() {
  // The dialog's result is Accepted whatever made the presenter close it, so the result does not
  // tell saving from cancelling.
  accept();
}

void TUMainForm::ShowMessage(const std::string& Text) {
  FormShowMessage(Text);
}

void TUMainForm::ShowInfo(const std::string& Text) {
  FormShowInfo(Text);
}

forms::TAnswer TUMainForm::Ask(const std::string& Text, bool WithCancel) {
  return FormAsk(Text, WithCancel);
}

}  // namespace quorvel::ui::qt
