/*
 * Runs one mailing: database rows are folded into a message, the day's workbook is read into it,
 * and a single send is attempted. Faults are handled in two layers: a query error or a failed send
 * is printed and the run carries on, while any other exception ends it in the outer handlers.
 * Dates come from env.now, so a run started just before midnight still looks for that day's
 * workbook.
 */
#include "reports/mail_job.h"

#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>

#include "db/rows.h"
#include "log/log.h"

namespace eq::reports {
namespace {

std::string clockText(TimePoint t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

std::optional<mail::Attachment> readAttachment(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    // The attachment carries the bare file name: /srv/a/day.xlsx is sent as day.xlsx.
    const auto slash = path.rfind('/');
    return mail::Attachment{slash == std::string::npos ? path : path.substr(slash + 1),
                            std::move(bytes)};
}

}  // namespace

void SendMail(const ReportEnv& env, const mail::SmtpServer& server) {
    try {
        console::line("********  *******  ******* " + clockText(env.now));
        std::vector<db::TextRow> rows;
        try {
            rows = db::MapStrList(env.db, "select * from mailreport where enable = 1");
        } catch (const std::exception& e) {
            std::cerr << "err sql " << e.what() << std::endl;
        }
        mail::Message message;
        std::string password;
        for (const auto& row : rows) {
            const std::string& addr = db::textOf(row, "addr");
            std::cerr << addr << std::endl;
            // The comparison is on text, so a value such as 01 makes the row a recipient.
            if (db::textOf(row, "type") == "1") {
                message.from = addr;
                password = db::textOf(row, "pas");
                message.subject = db::textOf(row, "title");
                message.body = db::textOf(row, "note");
            } else {
                message.to.push_back(addr);
            }
        }
        message.attachment = readAttachment(mailWorkbookPath(env.basePath, localDate(env.now)));
        const std::string err = mail::sendMail(server, message, message.from, password);
        if (err.empty()) {
            std::cerr << "发送成功" << std::endl;
        } else {
            std::cerr << "sent err " << err << std::endl;
        }
    } catch (const std::exception& e) {
        EQ_ERROR(" SendMail pnic err", e.what());
    } catch (...) {
        // Catches what does not derive from std::exception, which would otherwise escape to the
        // caller.
        EQ_ERROR(" SendMail pnic err", "unknown fault");
    }
}

}  // namespace eq::reports
