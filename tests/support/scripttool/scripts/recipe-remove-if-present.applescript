tell application "<APP>"
    try
        tell current document
            if (exists recipe "<RECIPE>") then
                delete recipe "<RECIPE>"
                return "DELETED"
            else
                return "NOT_EXISTS"
            end if
        end tell
    on error errMsg number errNum
        return "ERROR:" & errMsg & " (code: " & errNum & ")"
    end try
end tell