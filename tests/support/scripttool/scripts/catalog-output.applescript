tell application "<APP>"
    try
        tell current document
            try
                set outputPath to output
                set pathStr to POSIX path of outputPath
                -- Only consider it set if it's a full path (starts with /)
                if pathStr starts with "/" then
                    return "SET"
                else
                    return "NOT_SET"
                end if
            on error errMsg number errNum
                if errNum is -43 then
                    return "NOT_SET"
                else
                    return "ERROR:" & errMsg & " (code: " & errNum & ")"
                end if
            end try
        end tell
    on error errMsg number errNum
        return "ERROR:" & errMsg & " (code: " & errNum & ")"
    end try
end tell