tell application "<APP>"
    try
        tell current document
            if (exists recipe "<RECIPE>") then
                -- Recipe exists, get its output path
                set recipeLoc to root folder location of recipe "<RECIPE>"
                return "EXISTS:" & (POSIX path of recipeLoc)
            else
                return "NOT_EXISTS"
            end if
        end tell
    on error errMsg number errNum
        return "ERROR:" & errMsg & " (code: " & errNum & ")"
    end try
end tell