/*
 * Keeps the installed reader as a plain pointer and never deletes it.
 */
#include "titleengine/graphics/CGPictureIO.h"

namespace {
CGPictureIO* installed = nullptr;
}

CGPictureIO* CGPictureIO::Instance() { return installed; }
void CGPictureIO::Install(CGPictureIO* reader) { installed = reader; }
