tell application "<APP>"
    try
        tell current document
            -- Create new recipe
            set newRecipe to make new recipe with properties {name:"<RECIPE>"}
            
            -- Convert path to alias (required for custom location to work)
            try
                set exportPath to POSIX file "<FOLDER>" as alias
            on error pathErr number pathErrNum
                return "ERROR:Cannot convert path to alias: " & pathErr & " (code: " & pathErrNum & "). Folder may not exist: <FOLDER>"
            end try
            
            -- CRITICAL: Set location BEFORE type, and use alias not string
            tell newRecipe
                set root folder location to exportPath
                set root folder type to custom location
            end tell
            
            -- Set basic format defaults (users can customize later)
            set output format of newRecipe to JPEG
            set JPEG quality of newRecipe to 90
            
            return "SUCCESS"
        end tell
    on error errMsg number errNum
        return "ERROR:" & errMsg & " (code: " & errNum & ")"
    end try
end tell