// The dialog forms of the program: created once at start-up, reused until
// exit.
#pragma once

// Creates every dialog form that does not exist yet (each global instance,
// e.g. Form_Input, Form_SysProperty). Safe to call again.
void CreateDialogForms();
// Frees them (at the end of the program, before the application object).
void DestroyDialogForms();
