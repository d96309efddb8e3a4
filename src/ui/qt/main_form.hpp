// The settings window: one row a setting, each text field with its keyboard and clear buttons, the
// integration bar, and "Отмена", "Тест" and "Сохранить" at the foot. Its logic is TMainFormPresenter;
// the window shows what the presenter renders and forwards edits and clicks.
#pragma once

#include <QBoxLayout>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <array>
#include <memory>
#include <vector>

#include "ui/forms/main_form.hpp"

namespace quorvel::ui::qt {

class TUMainForm final : public QDialog, private forms::IMainFormView {
 public:
  TUMainForm(std::shared_ptr<forms::IFormClient> Client, std::shared_ptr<forms::IBackgroundRunner> Runner,
             QWidget* Parent = nullptr);

  QLineEdit& Edit(forms::TField Field) { return *fields_[Index(Field)].Edit; }
  QPushButton& ClearButton(forms::TField Field) { return *fields_[Index(Field)].Clear; }
  QPushButton& KeyButton(forms::TField Field) { return *fields_[Index(Field)].Key; }
  QPushButton& btn_save() { return *save_; }
  QPushButton& btn_test() { return *test_; }
  QPushButton& btn_cancel_client() { return *cancel_; }
  QPushButton& btn_FindPos() { return *find_pos_; }
  QPushButton& btn_KaspiRegister() { return *register_; }
  QPushButton& SwitchNds() { return *nds_; }
  QComboBox& cb_PaySystem() { return *pay_system_; }
  QComboBox& cb_RoundType() { return *round_type_; }
  QLabel& LabelKaspiState() { return *kaspi_state_; }
  forms::TMainFormPresenter& Presenter() { return presenter_; }

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  struct TFieldControls {
    QLabel* Label = nullptr;
    QLineEdit* Edit = nullptr;
    QPushButton* Key = nullptr;
    QPushButton* Clear = nullptr;
    QWidget* Cell = nullptr;
  };
  static size_t Index(forms::TField Field) { return static_cast<size_t>(Field); }

  QWidget* AddRow(const char* Name, int Height);
  QWidget* FieldCell(forms::TField Field, QWidget* Row, QPushButton* Extra = nullptr);
  QWidget* ComboCell(const char* LabelName, const char* Caption, QComboBox* Combo, QWidget* Row,
                     QPushButton* Extra = nullptr);
  QWidget* HalvesRow(const char* Name, QWidget* Left, QWidget* Right);
  void ShowNds(bool On);

  void Render(const forms::TMainFormState& State) override;
  void FitHeight() override;
  std::optional<std::string> VirtualKeyboardInput() override;
  void ShowKaspiRegForm() override;
  void Close() override;
  void ShowMessage(const std::string& Text) override;
  void ShowInfo(const std::string& Text) override;
  forms::TAnswer Ask(const std::string& Text, bool WithCancel) override;

  std::shared_ptr<forms::IFormClient> client_;
  std::shared_ptr<forms::IBackgroundRunner> runner_;
  forms::TMainFormPresenter presenter_;
  // While the presenter's state is put into the widgets, their change signals are not edits.
  bool rendering_ = false;
  bool shown_ = false;

  QWidget* main_panel_;
  // The rows of the main panel from the top, then those at the bottom; FitHeight sums the shown ones.
  std::vector<QWidget*> rows_;
  // Where AddRow puts the next row: the scrolled rows first, then the bottom of the main panel.
  QBoxLayout* rows_layout_ = nullptr;
  std::array<TFieldControls, forms::kFieldCount> fields_{};
  QWidget* login_row_ = nullptr;
  QWidget* payment_row_ = nullptr;
  QWidget* connection_half_ = nullptr;
  QWidget* nsp_row_ = nullptr;
  QComboBox* pay_system_;
  QComboBox* round_type_;
  QComboBox* connection_;
  QPushButton* payment_setting_;
  QPushButton* find_pos_;
  QPushButton* nds_;
  QPushButton* register_;
  QPushButton* refresh_;
  QPushButton* validate_;
  QLabel* kaspi_state_;
  QLabel* lib_name_;
  QPushButton* cancel_;
  QPushButton* test_;
  QPushButton* save_;
};

}  // namespace quorvel::ui::qt
