#!/bin/sh
# Ties a trace event to its code: each source file that traces has a message
# GUID of its own, and each trace site in it a message number. Prints, per file,
# its message GUID and each site's number, level and line, read from the code:
#   sh tools/trace_messages.sh              every file
#   sh tools/trace_messages.sh 6C2E8F1A     the files whose message GUID contains the text
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
filter=$(printf '%s' "${1:-}" | tr '[:lower:]' '[:upper:]' | tr -d '{}')
cd "$root"
for file in $(grep -rl --include='*.cpp' --include='*.h' 'Trace(TraceLevel::' orn6asio orn6asiocpl orn6coinst common | sort); do
    awk -v filter="$filter" '
        function hex(text, digits) {
            sub(/^ *0x/, "", text)
            text = toupper(text)
            while (length(text) < digits) text = "0" text
            return text
        }
        # constexpr GUID kName{0x..., 0x..., 0x..., {0x.., ...}}: the name and the GUID in registry form.
        /constexpr GUID k[A-Za-z]*\{0x/ {
            name = $0
            sub(/^.*GUID /, "", name)
            sub(/\{.*/, "", name)
            body = $0
            sub(/^[^{]*\{/, "", body)
            gsub(/[{} ;]/, "", body)
            n = split(body, part, ",")
            if (n == 11) {
                guid[name] = "{" hex(part[1], 8) "-" hex(part[2], 4) "-" hex(part[3], 4) "-" hex(part[4], 2) \
                    hex(part[5], 2) "-" hex(part[6], 2) hex(part[7], 2) hex(part[8], 2) hex(part[9], 2) \
                    hex(part[10], 2) hex(part[11], 2) "}"
            }
        }
        /^enum Message : USHORT \{/ { inEnum = 1; next_number = 0; next }
        inEnum && /^\}/ { inEnum = 0 }
        inEnum && /^ *k[A-Za-z0-9]*/ {
            item = $0
            sub(/^ */, "", item)
            sub(/[ ,].*/, "", item)
            if (match($0, /= *[0-9]+/)) next_number = substr($0, RSTART + 1) + 0
            else next_number++
            number[item] = next_number
        }
        /Trace\(TraceLevel::/ {
            call = $0
            sub(/^.*Trace\(TraceLevel::/, "", call)
            split(call, argument, ",")
            level = argument[1]
            variable = argument[2]
            message = argument[3]
            gsub(/[ )];*/, "", variable)
            gsub(/[ )];*/, "", message)
            # A site that picks its number (a ? b : c): the message names after the GUID.
            if (message !~ /^(k[A-Za-z0-9]*|[0-9]+)$/) {
                rest = call
                sub(/^[^,]*,[^,]*,/, "", rest)
                message = ""
                while (match(rest, /k[A-Z][A-Za-z0-9]*/)) {
                    message = message (message == "" ? "" : "|") substr(rest, RSTART, RLENGTH)
                    rest = substr(rest, RSTART + RLENGTH)
                }
            }
            sites++
            site_variable[sites] = variable
            site_message[sites] = message
            site_level[sites] = level
            site_line[sites] = FNR
        }
        END {
            printed = ""
            for (i = 1; i <= sites; i++) {
                g = site_variable[i] in guid ? guid[site_variable[i]] : "{? " site_variable[i] "}"
                if (filter != "" && index(g, filter) == 0) continue
                if (index(printed, g) == 0) {
                    print g "  " FILENAME
                    printed = printed g
                }
                m = site_message[i]
                if (m ~ /^[0-9]+$/) {
                    value = m
                    m = ""
                } else {
                    count = split(m, names, "|")
                    value = ""
                    for (j = 1; j <= count; j++) {
                        value = value (j > 1 ? "|" : "") (names[j] in number ? number[names[j]] : "?")
                    }
                }
                printf "  %5s  %-12s line %-5d %s\n", value, site_level[i], site_line[i], m
            }
        }
    ' "$file"
done
