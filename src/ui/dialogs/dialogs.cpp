#include "ui/dialogs/dialogs.h"

#include "ui/dialogs/channelproperty.h"
#include "ui/dialogs/form_input.h"
#include "ui/dialogs/formulaeditor.h"
#include "ui/dialogs/logicalchecking.h"

namespace {
template <typename T>
void create(T *&instance) {
    if (!instance) instance = new T;
}
template <typename T>
void destroy(T *&instance) {
    delete instance;
    instance = nullptr;
}
}  // namespace

void CreateDialogForms() {
    create(Form_Input);
    create(Form_Confirmation);
    create(Form_FormulaEditor);
    create(Form_LogicalChecking);
    create(Form_StatusChannelProperty);
    create(Form_SensorChannelProperty);
}

void DestroyDialogForms() {
    destroy(Form_Input);
    destroy(Form_Confirmation);
    destroy(Form_FormulaEditor);
    destroy(Form_LogicalChecking);
    destroy(Form_StatusChannelProperty);
    destroy(Form_SensorChannelProperty);
}
