/*
 * Repairs each named recording in turn, timing each AviRepair call and printing its description,
 * and goes on after a failure.
 */
#include "host/repair_command.h"

#include <chrono>
#include <cstdio>

#include "platform/media/avi_repair.h"
#include "platform/os/files.h"

int RunRepair(const std::vector<std::string>& files) {
    int code = 0;
    for (const std::string& name : files) {
        // A name like c:\x or c:/x goes through MapPath; the printed line still shows the name as
        // given.
        const bool drive = name.size() >= 3 && name[1] == ':' && (name[2] == '\\' || name[2] == '/');
        const std::string path = drive ? MapPath(name.c_str()) : name;
        AviRepairReport report;
        const auto start = std::chrono::steady_clock::now();
        const HRESULT result = AviRepair(path.c_str(), &report);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s\n", AviRepairDescribe(name.c_str(), result, report, ms).c_str());
        if (result != S_OK && result != S_FALSE) code = 1;
    }
    std::fflush(stdout);
    return code;
}
