// The OpenGL context the browser engine shares its pictures through.
//
// The engine's library, when loaded, arranges for Qt to create a global
// share context as soon as the application object exists, which loads the
// system's OpenGL driver (with a software renderer some 50 MB) in every run,
// also in one that never shows the map. The program puts an empty context in
// its place before the application object exists, so that none is created
// then, and makes it a real one just before the browser is first made.
#pragma once

// Before the QApplication is constructed: a placeholder share context, so
// the engine's start-up hook leaves the OpenGL driver unloaded.
void DeferBrowserGlContext();
// Before the first browser is made: turns the placeholder into a created
// context (as the engine would have done at start). Nothing happens when a
// real share context exists already.
void EnsureBrowserGlContext();
