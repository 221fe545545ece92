// A loadable module built like a plug-in binary (hidden visibility) that
// links the UI kit: the font table must still be exported from it.
extern "C" int quorviFontExportProbe()
{
    return 1;
}
