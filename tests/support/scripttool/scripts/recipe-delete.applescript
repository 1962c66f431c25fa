tell application "<APP>"
    try
        tell current document
            delete recipe "<RECIPE>"
            return "DELETED"
        end tell
    on error errMsg number errNum
        return "ERROR:" & errMsg & " (code: " & errNum & ")"
    end try
end tell