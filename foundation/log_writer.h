#pragma once

#include <cstdarg>
#include <string>

// Daily log files in the data folder's "log/" folder, one per log name and
// local calendar day ("20240131_exam_services.txt"). Every entry is a line
// feed, the line "时间:HH:MM:SS" and the message bytes. Line feeds are written
// as CR LF (a message ending in "\r\n" lands as CR CR LF), and the appends of
// the whole process are serialised by one lock so entries stay whole.
// Never log secrets (tokens, passwords, cookies, keystrokes) through it.

// A null log name writes nothing; a file that cannot be opened loses the entry.
void WriteLog(const wchar_t* logName, const std::string& message);

// Forwards a media-library log line to "ffmpeglog.txt" with its level.
// The context is ignored; a null format writes nothing.
void WriteFfmpegLog(void* context, int level, const char* format, va_list args);
