// A converter host for the benchmarks: it keeps the log for a failure report and is never stopped.
#pragma once

#include <string>

#include "ConverterHost.h"

class QuietHost : public ConverterHost {
public:
    void AppendLog(const char* text) override { m_log += text; }
    void ReportProgress(const char*, int) override {}
    bool StopRequested() override { return false; }
    const std::string& Log() const { return m_log; }

private:
    std::string m_log;
};
