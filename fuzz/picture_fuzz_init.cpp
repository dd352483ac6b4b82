// libFuzzer's initializer of the picture targets (fuzz_picture_decode, fuzz_heif_decode): the
// readers' warnings about damaged data ("Corrupt JPEG data", "libpng error") would fill the log at
// every input.
#include <QtGlobal>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}
