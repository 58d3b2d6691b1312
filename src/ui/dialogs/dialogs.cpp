/*
 * Creates and frees the global dialog instances through two helpers applied to each global pointer
 * in turn. create makes an instance only where the pointer is null. destroy deletes the instance
 * and sets the pointer back to null, so either function can be called more than once.
 */
#include "ui/dialogs/dialogs.h"

#include "ui/dialogs/channelproperty.h"
#include "ui/dialogs/form_company.h"
#include "ui/dialogs/form_input.h"
#include "ui/dialogs/form_pop3.h"
#include "ui/dialogs/form_project.h"
#include "ui/dialogs/form_sendemail.h"
#include "ui/dialogs/form_sysproperty.h"
#include "ui/dialogs/formulaeditor.h"
#include "ui/dialogs/logicalchecking.h"

namespace {
template <typename T>
void create(T *&instance) {
    // An existing instance is left in place, so a second call of CreateDialogForms makes nothing
    // new.
    if (!instance) instance = new T;
}
template <typename T>
void destroy(T *&instance) {
    // Deleting a null pointer does nothing. Resetting to null lets a later create make a fresh
    // instance.
    delete instance;
    instance = nullptr;
}
}  // namespace

void CreateDialogForms() {
    create(Form_Input);
    create(Form_Confirmation);
    create(Form_SysProperty);
    create(Form_CompanyProperty);
    create(Form_DataBaseProperty);
    create(Form_ProjectProperty);
    create(Form_DeviceProperty);
    create(Form_POP3Property);
    create(Form_FTPProperty);
    create(Form_SendEMail);
    create(Form_FormulaEditor);
    create(Form_LogicalChecking);
    create(Form_StatusChannelProperty);
    create(Form_SensorChannelProperty);
}

// Frees the same forms in the same order as CreateDialogForms creates them.
void DestroyDialogForms() {
    destroy(Form_Input);
    destroy(Form_Confirmation);
    destroy(Form_SysProperty);
    destroy(Form_CompanyProperty);
    destroy(Form_DataBaseProperty);
    destroy(Form_ProjectProperty);
    destroy(Form_DeviceProperty);
    destroy(Form_POP3Property);
    destroy(Form_FTPProperty);
    destroy(Form_SendEMail);
    destroy(Form_FormulaEditor);
    destroy(Form_LogicalChecking);
    destroy(Form_StatusChannelProperty);
    destroy(Form_SensorChannelProperty);
}
