/*
 * Holds fixed display strings: texts for running steps, texts for failures, pieces of the byte
 * jobs' failure texts, and short details. Being inline constexpr, each pointer is one constant
 * shared by the sources that include the header. The wording is what the front ends show, so an
 * edit here changes visible text.
 */
#pragma once

namespace tarnwick {

// Texts of the job steps as the front ends show them: PhaseText while a step runs, ErrorText
// when it finally fails, ErrorDetail where a fixed detail is given.

inline constexpr const char* PhaseReadHead = "Read Head";
inline constexpr const char* PhaseLoadHex = "Load HEX";
inline constexpr const char* PhaseBootSign = "Lock sign of BOOT";
inline constexpr const char* PhaseUploading = "Uploading firmware";
inline constexpr const char* PhaseVerifying = "Veryfying firmware";
inline constexpr const char* PhaseLockProcessor = "LOCK processor";
inline constexpr const char* PhaseFinishBoot = "Finish BOOT";
inline constexpr const char* PhaseDownloading = "Downloading data";
inline constexpr const char* PhaseStoreHex = "Store HEX";
// Has no trailing space, so text joined to it must bring its own separator; the same holds for the
// EE upload prefix.
inline constexpr const char* PhaseEeDownloadPrefix = "Downloading EE";
inline constexpr const char* PhaseStoreBin = "Store BIN";
inline constexpr const char* PhaseEeUploadPrefix = "Uploading EE";

inline constexpr const char* ErrorReadHead = "Read Head - comunication failed...";
inline constexpr const char* ErrorBootloaderVerify = "BOOTLOADER verify FAIL";
inline constexpr const char* ErrorLoadHex = "HEX lodaing - failed...";
// From the lock sign to the fuses, an upload's failure texts say UNFINISHED; the load and download
// texts don't, and the finish text only calls it probable.
inline constexpr const char* ErrorBootSign = "Boot Lock - comunication failed, UNFINISHED...";
inline constexpr const char* ErrorUploading = "Uploading - comunication failed, UNFINISHED...";
inline constexpr const char* ErrorVerifying = "Verifying - comunication failed, UNFINISHED...";
// Goes with UploadJobState::VerifyMismatches: one mismatch doesn't fail the job, a second one
// does.
inline constexpr const char* ErrorVerifyMismatch =
    "Verifying - doesn't match (repeatly), UNFINISHED...";
inline constexpr const char* ErrorLocking = "Locking fuses - comunication failed, UNFINISHED...";
inline constexpr const char* ErrorFinish = "Finish - comunication failed, PROPABLY UNFINISHED...";
inline constexpr const char* ErrorDownloading = "Downloading - comunication failed...";
inline constexpr const char* ErrorStoreHex = "Storing HEX file - storing failed...";
inline constexpr const char* ErrorEeDownloading = "Downloading EE - comunication failed...";
inline constexpr const char* ErrorStoreBin = "Storing BIN file - storing failed...";
inline constexpr const char* ErrorLoadBin = "Loading BIN file - failed...";
inline constexpr const char* ErrorEeUploading = "Uploading EE - comunication failed...";

// The byte jobs name the step that failed and its address: "Loading byte <0x0074> -
// comunication failed...".
inline constexpr const char* ByteStepAddress = "Setting address";
inline constexpr const char* ByteStepLoad = "Loading byte";
inline constexpr const char* ByteStepStore = "Storing byte";
// Has no dash of its own: the step, the address in angle brackets and the dash come before it when
// the text is put together.
inline constexpr const char* ByteStepFailed = "comunication failed...";

// The details name the failed file operation alone, so ErrorText has to say which step it belonged
// to.
inline constexpr const char* DetailCantOpenFile = "can't open file";
inline constexpr const char* DetailCantReadFile = "can't read file";
inline constexpr const char* DetailCantWriteFile = "can't write file";

} // namespace tarnwick
